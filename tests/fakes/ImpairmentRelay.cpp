#include "tests/fakes/ImpairmentRelay.h"

#include "tests/fakes/FakePeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace fake {

namespace {

sockaddr_in endpoint(const QString &address, quint16 port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &to.sin_addr);
    return to;
}

struct Held
{
    qint64 due = 0;
    quint64 order = 0;
    int direction = 0;
    std::vector<char> bytes;
};

} // namespace

struct ImpairmentRelay::State
{
    int listenFd = -1;
    int targetFd = -1;
    quint16 targetSidePort = 0;
    sockaddr_in target{};
    sockaddr_in program{};
    bool programKnown = false;

    std::mt19937 random;
    ImpairmentRelay::Clock clock;
    std::mutex mutex; // guards the settings
    // Held by the relay thread while it handles datagrams, so that settled()
    // never sees one half handled.
    mutable std::mutex work;
    Impairment impairment[2];
    std::atomic<bool> silent{false};
    std::atomic<bool> stop{false};
    std::atomic<qint64> received[2]{};
    std::atomic<qint64> forwarded[2]{};
    std::atomic<qint64> lost[2]{};
    std::atomic<qint64> swapped[2]{};
    std::atomic<qint64> delayed[2]{};
    std::atomic<qint64> lastForward{0};

    std::deque<Held> queue; // relay thread only, kept in (due, order) order
    Held swapHeld[2];
    bool swapPending[2] = {false, false};
    quint64 nextOrder = 0;
    std::thread thread;

    void insert(Held held)
    {
        auto at = queue.end();
        while (at != queue.begin()) {
            auto before = at - 1;
            if (before->due < held.due || (before->due == held.due && before->order < held.order))
                break;
            at = before;
        }
        delayed[held.direction].fetch_add(1);
        queue.insert(at, std::move(held));
    }

    void take(int direction, const char *data, int length)
    {
        received[direction].fetch_add(1);
        if (silent.load()) {
            lost[direction].fetch_add(1);
            return;
        }
        Impairment im;
        {
            std::lock_guard<std::mutex> lock(mutex);
            im = impairment[direction];
        }
        std::uniform_real_distribution<double> percent(0.0, 100.0);
        const bool drop = percent(random) < im.lossPercent;
        const int delay = im.maxDelayMs > 0 ? std::uniform_int_distribution<int>(0, im.maxDelayMs)(random) : 0;
        const bool swap = percent(random) < im.swapPercent;
        if (drop) {
            lost[direction].fetch_add(1);
            return;
        }
        Held held;
        held.due = clock() + delay;
        held.order = nextOrder++;
        held.direction = direction;
        held.bytes.assign(data, data + length);
        if (swapPending[direction]) {
            // The one held back goes right after this one.
            Held earlier = std::move(swapHeld[direction]);
            swapPending[direction] = false;
            delayed[direction].fetch_sub(1); // counted again as it goes into the queue
            earlier.due = held.due;
            earlier.order = nextOrder++;
            insert(std::move(held));
            insert(std::move(earlier));
            swapped[direction].fetch_add(1);
            return;
        }
        if (swap) {
            swapHeld[direction] = std::move(held);
            swapPending[direction] = true;
            delayed[direction].fetch_add(1);
            return;
        }
        insert(std::move(held));
    }

    void send(const Held &held)
    {
        if (silent.load()) {
            lost[held.direction].fetch_add(1);
            return;
        }
        if (held.direction == ToTarget) {
            ::sendto(targetFd, held.bytes.data(), held.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&target),
                     sizeof target);
        } else {
            if (!programKnown)
                return;
            ::sendto(listenFd, held.bytes.data(), held.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&program),
                     sizeof program);
        }
        forwarded[held.direction].fetch_add(1);
        lastForward.store(clock());
    }

    void run()
    {
        std::vector<char> buffer(65536);
        while (!stop.load()) {
            std::unique_lock<std::mutex> busy(work);
            const qint64 now = clock();
            while (!queue.empty() && queue.front().due <= now) {
                send(queue.front());
                delayed[queue.front().direction].fetch_sub(1);
                queue.pop_front();
            }
            // A datagram held for a swap waits at most 50 ms for its partner.
            for (int dir = 0; dir < 2; ++dir) {
                if (swapPending[dir] && now - swapHeld[dir].due > 50) {
                    swapPending[dir] = false;
                    send(swapHeld[dir]);
                    delayed[dir].fetch_sub(1);
                }
            }
            int timeout = 5;
            if (!queue.empty())
                timeout = int(qBound<qint64>(0, queue.front().due - now, 5));
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {targetFd, POLLIN, 0}};
            busy.unlock();
            if (::poll(fds, 2, timeout) <= 0)
                continue;
            busy.lock();
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t got = ::recvfrom(listenFd, buffer.data(), buffer.size(), 0,
                                               reinterpret_cast<sockaddr *>(&from), &length);
                if (got >= 0) {
                    program = from;
                    programKnown = true;
                    take(ToTarget, buffer.data(), int(got));
                }
            }
            if (fds[1].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t got = ::recvfrom(targetFd, buffer.data(), buffer.size(), 0,
                                               reinterpret_cast<sockaddr *>(&from), &length);
                // Only the target's own datagrams go back.
                if (got >= 0 && from.sin_addr.s_addr == target.sin_addr.s_addr && from.sin_port == target.sin_port)
                    take(ToProgram, buffer.data(), int(got));
            }
        }
    }
};

ImpairmentRelay::ImpairmentRelay(quint32 seed, const QString &listenAddress, quint16 listenPort,
                                 const QString &targetAddress, quint16 targetPort, Clock clock)
    : d(new State)
{
    d->random.seed(seed);
    d->clock = clock ? std::move(clock) : Clock(&ImpairmentRelay::steadyMs);
    quint16 bound = 0;
    // Room for a burst while the relay thread holds datagrams back.
    const int bufferBytes = 4 << 20;
    d->listenFd = bindUdpSocket(listenAddress, listenPort, &bound, bufferBytes);
    d->targetFd = bindUdpSocket(targetAddress, 0, &d->targetSidePort, bufferBytes);
    d->target = endpoint(targetAddress, targetPort);
    if (isBound())
        d->thread = std::thread([this] { d->run(); });
}

ImpairmentRelay::~ImpairmentRelay()
{
    d->stop.store(true);
    if (d->thread.joinable())
        d->thread.join();
    if (d->listenFd >= 0)
        ::close(d->listenFd);
    if (d->targetFd >= 0)
        ::close(d->targetFd);
}

bool ImpairmentRelay::isBound() const
{
    return d->listenFd >= 0 && d->targetFd >= 0;
}

quint16 ImpairmentRelay::targetSidePort() const
{
    return d->targetSidePort;
}

void ImpairmentRelay::setImpairment(const Impairment &both)
{
    setImpairment(ToTarget, both);
    setImpairment(ToProgram, both);
}

void ImpairmentRelay::setImpairment(Direction direction, const Impairment &impairment)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->impairment[direction] = impairment;
}

void ImpairmentRelay::setSilent(bool silent)
{
    d->silent.store(silent);
}

ImpairmentRelay::Counts ImpairmentRelay::counts(Direction direction) const
{
    // The count still to go first: one sent on since is then counted as
    // forwarded already.
    Counts c;
    c.delayed = d->delayed[direction].load();
    c.received = d->received[direction].load();
    c.forwarded = d->forwarded[direction].load();
    c.lost = d->lost[direction].load();
    c.swapped = d->swapped[direction].load();
    return c;
}

bool ImpairmentRelay::settled() const
{
    std::lock_guard<std::mutex> busy(d->work);
    const qint64 now = d->clock();
    if (!d->queue.empty() && d->queue.front().due <= now)
        return false;
    for (int dir = 0; dir < 2; ++dir) {
        if (d->swapPending[dir] && now - d->swapHeld[dir].due > 50)
            return false;
    }
    return true;
}

qint64 ImpairmentRelay::lastForwardMs() const
{
    return d->lastForward.load();
}

qint64 ImpairmentRelay::steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace fake

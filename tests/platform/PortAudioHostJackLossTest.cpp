// PortAudio's JACK client and the watch beside it, after another JACK client
// of the process lost its server: libjack's next jack_client_open in the
// process deletes every client the process still has, these two included,
// whether or not they heard of a loss. Ending the host afterwards must not
// touch them.
#include "platform/pal/JackStream.h"
#include "platform/pal/PortAudioHost.h"
#include "tests/app/OwnProcess.h"
#include "tests/common/EventGuard.h"
#include "tests/common/JackDummyServer.h"
#include "tests/common/ScopedState.h"

#include <QDir>

#include <gtest/gtest.h>
#include <portaudio.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

void silence(void *, uint32_t frames, const float *const *, float *const *out) // audio thread
{
    for (uint32_t i = 0; i < frames; ++i)
        out[0][i] = 0.0f;
}

// The process's open sockets.
std::set<int> openSockets()
{
    std::set<int> sockets;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const QByteArray path = fds.filePath(name).toLocal8Bit();
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
            sockets.insert(name.toInt());
    }
    return sockets;
}

// Shuts the connections to the server that `open` makes: the server drops
// that client as it does one it gives up on, while it goes on running.
// Answers how many connections were shut.
template <typename Open>
int openAndDrop(Open open)
{
    const std::set<int> before = openSockets();
    if (!open())
        return 0;
    int shut = 0;
    for (int fd : openSockets())
        if (before.count(fd) == 0 && ::shutdown(fd, SHUT_RDWR) == 0)
            ++shut;
    return shut;
}

} // namespace

// The order is forced rather than waited for: the server drops one client of
// the process (its connections are shut here, as a server does with a client
// it gives up on), so that client alone hears of a loss; the server goes on,
// so neither the watch nor PortAudio's own client ever does. A restarted
// server leaves the same state when the watch's notice comes after the first
// reopen attempt, as it may on a loaded machine.
TEST(PortAudioHostJack, EndsWithoutTouchingClientsLibjackDeletedAfterAnotherClientLostItsServer)
{
    // PortAudio stays up for the rest of the process once this ran. The
    // child waits for the server's start and for the dropped client's notice.
    RZ_OWN_PROCESS_WITH(QProcessEnvironment(), ownProcessLimitMs(2));
#if !RZ_HAVE_JACK
    GTEST_SKIP() << "built without libjack (Debian package libjack-jackd2-dev)";
#else
    const QString missing = JackDummyServer::missingReason();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    JackDummyServer server(JackDummyServer::uniqueName("dropping"));
    const rig::ScopedEnv jackServer("JACK_DEFAULT_SERVER", server.name().toUtf8());
    ASSERT_TRUE(server.start()) << "the JACK dummy server did not start: " << server.output().constData();

    auto host = std::make_shared<pal::PortAudioHost>();
    ASSERT_EQ(host->initStatus(), pal::kOk);
    std::vector<pal::DeviceId> ids;
    ASSERT_EQ(host->deviceIds(ids), pal::kOk);
    bool jackListed = false;
    for (pal::DeviceId id : ids) {
        std::string name;
        host->name(id, pal::Dir::Out, name);
        jackListed = jackListed || name == "system" || name == "system (JACK)";
    }
    ASSERT_TRUE(jackListed) << "PortAudio did not list the JACK server";
    pal::JackServerWatch watch;
    ASSERT_TRUE(watch.open());

    pal::JackStream dropped;
    ASSERT_GT(openAndDrop([&] {
                  return dropped.open("system", pal::Dir::Out, 1, 48000, 256, &silence, nullptr) == pal::kOk;
              }),
              0)
        << "the stream did not open, or its connections to the server were not found";
    ASSERT_TRUE(rig::eventually([&] { return dropped.hasStoppedByItself(); })) << "the dropped client went unnoticed";
    dropped.close();
    EXPECT_TRUE(watch.serverGone());

    // The next client the process opens makes libjack delete PortAudio's
    // client and the watch's; it reaches the server, which still runs.
    pal::JackStream next;
    EXPECT_EQ(next.open("system", pal::Dir::Out, 1, 48000, 256, &silence, nullptr), pal::kOk);
    next.close();
    watch.close();
    // Returns, with PortAudio left up: it still answers from the list it
    // has, where an ended PortAudio says it is not initialised.
    host.reset();
    const PaDeviceIndex leftUp = Pa_GetDeviceCount();
    EXPECT_GE(leftUp, 0) << "PortAudio was ended: " << Pa_GetErrorText(leftUp);
    // A new host goes on with it and lists the same devices.
    pal::PortAudioHost again;
    EXPECT_EQ(again.initStatus(), pal::kOk);
    std::vector<pal::DeviceId> stillListed;
    EXPECT_EQ(again.deviceIds(stillListed), pal::kOk);
    EXPECT_EQ(stillListed.size(), ids.size());
#endif
}


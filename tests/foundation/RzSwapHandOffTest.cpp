#include "foundation/RzSwapHandOff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// Counts the live objects and remembers which thread freed the last one.
std::atomic<int> g_live{0};
std::atomic<bool> g_freedOffOwner{false};
std::thread::id g_owner;

struct Tracked
{
    explicit Tracked(int n) : number(n) { ++g_live; }
    ~Tracked()
    {
        --g_live;
        if (std::this_thread::get_id() != g_owner)
            g_freedOffOwner = true;
    }
    int number;
};

} // namespace

TEST(RzSwapHandOff, EveryObjectIsFreedOnceByTheOwnerAndNoneIsLost)
{
    g_owner = std::this_thread::get_id();
    g_freedOffOwner = false;
    {
        RzSwapHandOff<Tracked> handOff;
        EXPECT_FALSE(handOff.swapIn()); // nothing offered
        EXPECT_EQ(handOff.current(), nullptr);
        EXPECT_EQ(handOff.newest(), nullptr);

        handOff.offer(std::make_unique<Tracked>(1));
        handOff.offer(std::make_unique<Tracked>(2)); // 1 was never taken: freed
        EXPECT_EQ(g_live, 1);
        EXPECT_EQ(handOff.newest()->number, 2);
        EXPECT_EQ(handOff.current(), nullptr);

        EXPECT_TRUE(handOff.swapIn());
        EXPECT_EQ(handOff.current()->number, 2);
        EXPECT_FALSE(handOff.hasOffer());

        handOff.offer(std::make_unique<Tracked>(3));
        EXPECT_TRUE(handOff.swapIn()); // 2 goes to the retired slot
        EXPECT_EQ(g_live, 2);
        handOff.offer(std::make_unique<Tracked>(4)); // reclaims 2 first
        EXPECT_EQ(g_live, 2);
        EXPECT_TRUE(handOff.swapIn());

        handOff.offer(std::make_unique<Tracked>(5)); // frees 3
        EXPECT_TRUE(handOff.swapIn());                // retires 4
        handOff.offer(std::make_unique<Tracked>(6)); // frees 4
        EXPECT_TRUE(handOff.swapIn());                // retires 5
        EXPECT_EQ(handOff.current()->number, 6);
        EXPECT_EQ(g_live, 2);
    }
    EXPECT_EQ(g_live, 0);
    EXPECT_FALSE(g_freedOffOwner);
}

// The owner offers while the real-time thread swaps and reads: the real-time
// thread sees the numbers only rise and every object it holds stays alive.
TEST(RzSwapHandOff, OwnerAndRealTimeThreadRunTogether)
{
    g_owner = std::this_thread::get_id();
    g_freedOffOwner = false;
    {
        RzSwapHandOff<Tracked> handOff;
        std::atomic<bool> done{false};
        std::atomic<bool> wentBack{false};
        std::atomic<int> swaps{0};
        std::thread realTime([&] {
            int last = 0;
            while (!done.load()) {
                if (handOff.swapIn())
                    ++swaps;
                if (const Tracked *t = handOff.current()) {
                    const int n = t->number; // read while the owner frees others
                    if (n < last)
                        wentBack = true;
                    last = n;
                }
            }
        });
        for (int i = 1; i <= 20000; ++i)
            handOff.offer(std::make_unique<Tracked>(i));
        while (handOff.hasOffer() && swaps.load() == 0)
            std::this_thread::yield();
        done = true;
        realTime.join();
        EXPECT_FALSE(wentBack);
        EXPECT_GT(swaps.load(), 0);
        EXPECT_LE(g_live, 3);
    }
    EXPECT_EQ(g_live, 0);
    EXPECT_FALSE(g_freedOffOwner);
}

#include "Platform/ScopedConnection.h"

#include <gtest/gtest.h>
#include <sigc++/signal.h>

#include <optional>

namespace {

using Platform::ConnectionSet;
using Platform::ScopedConnection;

// Each way a connection can end: the handler runs before it and never after.
TEST(ScopedConnection, EndsWithItsOwnerOrItsReplacement) {
    sigc::signal<void()> signal;
    int first = 0;
    int second = 0;
    {
        std::optional<ScopedConnection> held(signal.connect([&] { ++first; }));
        signal.emit();
        ScopedConnection moved(std::move(*held));
        held.reset();
        signal.emit();
        moved = signal.connect([&] { ++second; });
        signal.emit();
    }
    signal.emit();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
}

TEST(ConnectionSet, EndsEveryConnectionAtClearAndWithItsOwner) {
    sigc::signal<void()> signal;
    int calls = 0;
    {
        ConnectionSet set;
        set.add(signal.connect([&] { ++calls; }));
        set.add(signal.connect([&] { ++calls; }));
        signal.emit();
        EXPECT_EQ(calls, 2);
        set.clear();
        EXPECT_TRUE(set.empty());
        signal.emit();
        EXPECT_EQ(calls, 2);
        set.add(signal.connect([&] { ++calls; }));
        signal.emit();
        EXPECT_EQ(calls, 3);
    }
    signal.emit();
    EXPECT_EQ(calls, 3);
}

} // namespace

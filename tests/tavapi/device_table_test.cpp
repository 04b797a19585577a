// The shared device table's rules, on a table in this process's memory: enumeration, records,
// openings, client purging, placing devices and the repair after a holder died.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tavapi/DeviceTable.h"
#include "tavapi/TavProcess.h"

using namespace tavapi;

namespace {

// Places one device per class in slots 0, 1, 2 and so on, in the order given. EXPECT rather than
// ASSERT is used because gtest's ASSERT macros can only be used in functions returning void.
std::unique_ptr<SharedTable> TableWith(std::initializer_list<int32_t> classes)
{
    auto table = std::make_unique<SharedTable>();
    BuildEmptyTable(*table);
    std::size_t slot = 0;
    for (const int32_t deviceClass : classes) {
        // The software device gets an empty path; each other device gets one built from its slot
        // number, so paths differ.
        const std::string path = deviceClass == kClassSoftware ? "" : "VIRTUAL#" + std::to_string(slot);
        EXPECT_TRUE(PlaceDevice(*table, slot++, deviceClass, path));
    }
    return table;
}

// Every client gets the same message and interface version, so two clients differ only in their
// window.
ClientIdentity Client(uint32_t window)
{
    ClientIdentity client;
    client.window = window;
    client.message = 0x8000;
    client.version = TAV_INTERFACE_VERSION;
    return client;
}

} // namespace

// The software device in slot 0 counts in presentCount but is left out for an ordinary client, so
// ordinary index 0 is slot 1 and slot 3 is index 2. A second Console One is named with "(2)".
TEST(DeviceTable, EnumerationHidesTheSoftwareDeviceFromOrdinaryClientsAndNamesTwins)
{
    auto table = TableWith({kClassSoftware, kClassConsoleOne, kClassControlPad, kClassConsoleOne});
    EXPECT_EQ(table->presentCount, 4);
    EXPECT_EQ(VisibleCount(*table, false), 3);
    EXPECT_EQ(VisibleCount(*table, true), 4);
    EXPECT_EQ(SlotOfIndex(*table, 0, false), 1);
    EXPECT_EQ(SlotOfIndex(*table, 0, true), 0);
    EXPECT_EQ(SlotOfIndex(*table, 3, false), -1);
    EXPECT_EQ(IndexOfSlot(*table, 3, false), 2);
    EXPECT_EQ(IndexOfSlot(*table, 0, false), -1) << "the software device, for an ordinary client";

    // FillDeviceInfo takes slot numbers, not the client's indices.
    DJDEVINFO info{};
    ASSERT_TRUE(FillDeviceInfo(*table, 3, info));
    EXPECT_STREQ(info.szDisplayName, "Brevik Console One (2)");
    EXPECT_STREQ(info.szModelName, "Brevik Console One");
    EXPECT_EQ(info.dwAudioFigure1, 6u);
    EXPECT_EQ(info.dwAudioFigure2, 2u);
    EXPECT_EQ(info.dwDeviceKind, TAV_KIND_CONSOLE);
    ASSERT_TRUE(FillDeviceInfo(*table, 1, info));
    EXPECT_STREQ(info.szDisplayName, "Brevik Console One");
    ASSERT_TRUE(FillDeviceInfo(*table, 0, info));
    EXPECT_EQ(info.dwDecks, 0u);
    EXPECT_EQ(info.dwDeviceKind, TAV_KIND_SOFTWARE);

    // A device leaves: its slot is empty (no index, never its previous device's), and keeps its index.
    ClearSlot(*table, 1);
    // A cleared slot keeps its slotIndex but has no index, presentCount drops from 4 to 3, and it
    // gives no info.
    EXPECT_EQ(IndexOfSlot(*table, 1, true), -1);
    EXPECT_EQ(table->slots[1].slotIndex, 1);
    EXPECT_EQ(table->presentCount, 3);
    EXPECT_FALSE(FillDeviceInfo(*table, 1, info));
}

TEST(DeviceTable, OpeningsCountPerClientUpToTwentyAndDeadClientsLoseThem)
{
    auto table = TableWith({kClassSoftware, kClassConsoleTwo});
    DeviceSlot& console = table->slots[1];
    // A device keeps one record per client, with the client's own count of openings in it.
    EXPECT_EQ(AddOpening(console, Client(1)), TAV_S_OK);
    EXPECT_EQ(AddOpening(console, Client(1)), TAV_S_OK);
    EXPECT_EQ(console.openingCount, 1) << "a second opening by the same client counts in its record";
    for (uint32_t window = 2; window <= 20; ++window)
        ASSERT_EQ(AddOpening(console, Client(window)), TAV_S_OK);
    // Client 1 holds two openings in one record and windows 2 to 20 fill the other 19 records, so
    // the twenty-first client is refused, with 21 openings held.
    EXPECT_EQ(AddOpening(console, Client(21)), TAV_E_OUTOFMEMORY);
    EXPECT_EQ(OpeningsHeld(console), 21u);

    EXPECT_TRUE(RemoveOpening(console, Client(1)));
    EXPECT_EQ(console.openingCount, 20) << "one of two counts taken";
    // The second removal empties client 1's record, so the record goes and the rest shift down one
    // place.
    EXPECT_TRUE(RemoveOpening(console, Client(1)));
    EXPECT_EQ(console.openingCount, 19);
    EXPECT_EQ(console.openings[0].window, 2u) << "later openings move down";
    EXPECT_FALSE(RemoveOpening(console, Client(1)));

    // The second window of a client matches as well as the first.
    ClientIdentity driver;
    driver.secondWindow = 77;
    driver.secondMessage = 5;
    ASSERT_EQ(AddOpening(console, driver), TAV_S_OK);
    ClientIdentity sameDriver = Client(99);
    sameDriver.secondWindow = 77;
    sameDriver.secondMessage = 5;
    EXPECT_TRUE(RemoveOpening(console, sameDriver));

    for (uint32_t window = 1; window <= 20; ++window)
        RegisterClient(*table, Client(window));
    EXPECT_EQ(RegisterClient(*table, Client(21)), -1);
    // The predicate marks even windows as dead. The console held windows 2 to 20 after the driver
    // left, so purging the ten even ones leaves nine.
    PurgeClients(*table, [](uint32_t window) { return window % 2 == 0; });
    EXPECT_EQ(console.openingCount, 9) << "the odd windows 3 to 19 hold theirs";
    EXPECT_GE(RegisterClient(*table, Client(21)), 0) << "records of dead clients are free again";
}

// Counts another process left out of range never take a removal past the records.
TEST(DeviceTable, OpeningCountsOutOfRangeAreHeldToTheRecords)
{
    // Each count is out of range in its own way: above the 20 records, far above, and negative.
    // Removing and purging must keep the count within 0 to kOpeningsPerDevice and must never run
    // into slot 2.
    for (const int32_t torn : {25, 1000000, -3}) {
        auto table = TableWith({kClassSoftware, kClassConsoleOne});
        DeviceSlot& console = table->slots[1];
        ASSERT_EQ(AddOpening(console, Client(1)), TAV_S_OK);
        console.openingCount = torn;
        RemoveOpening(console, Client(1));
        PurgeClients(*table, [](uint32_t) { return true; });
        EXPECT_GE(console.openingCount, 0) << torn;
        EXPECT_LE(console.openingCount, static_cast<int32_t>(kOpeningsPerDevice)) << torn;
        EXPECT_EQ(table->slots[2].deviceClass, kClassNone) << "the next slot is untouched";
    }
}

TEST(DeviceTable, PathsAreKeptWholeOrRefused)
{
    auto table = TableWith({kClassSoftware});
    // kDevicePathSize - 1 characters is the longest path accepted; one more character makes
    // PlaceDevice refuse the path and leave the slot empty.
    const std::string longest(kDevicePathSize - 1, 'P');
    EXPECT_TRUE(PlaceDevice(*table, 1, kClassControlPad, longest));
    EXPECT_EQ(SlotOfPath(*table, kClassControlPad, longest), 1);
    EXPECT_EQ(SlotOfPath(*table, kClassConsoleOne, longest), -1) << "path and class together";
    EXPECT_FALSE(PlaceDevice(*table, 2, kClassControlPad, longest + "Q")) << "never cut";
    EXPECT_FALSE(IsPresent(table->slots[2]));
    // Filling every remaining slot leaves FreeSlot nothing, so it gives -1.
    for (std::size_t slot = 2; slot < kSlotCount; ++slot)
        PlaceDevice(*table, slot, kClassConsoleOne, "C" + std::to_string(slot));
    EXPECT_EQ(FreeSlot(*table), -1);
}

// What a process that died while writing could leave: every value is read back in range.
TEST(DeviceTable, RepairPutsATornTableBackInRange)
{
    auto table = TableWith({kClassSoftware, kClassConsoleOne});
    // Each value is out of range: an opening count above the records, unknown classes, a wrong
    // slotIndex, a path with no room left for its end, a wrong presentCount and a negative attach
    // counter.
    table->slots[1].openingCount = 5000;
    table->slots[2].deviceClass = 77;
    table->slots[3].deviceClass = -4;
    table->slots[4].slotIndex = 123;
    std::memset(table->slots[1].path, 'X', sizeof table->slots[1].path);
    table->presentCount = 9;
    table->attachCounter = -3;
    RepairTable(*table);
    // Repair clamps the count to the most records a slot can hold and resets unknown classes to
    // none. It restores each slot's own index, cuts the path to its longest allowed size, recounts
    // the two present devices and sets the counter to 0.
    EXPECT_EQ(table->slots[1].openingCount, static_cast<int32_t>(kOpeningsPerDevice));
    EXPECT_EQ(table->slots[2].deviceClass, kClassNone);
    EXPECT_EQ(table->slots[3].deviceClass, kClassNone);
    EXPECT_EQ(table->slots[4].slotIndex, 4);
    EXPECT_EQ(SlotPath(table->slots[1]).size(), kDevicePathSize - 1);
    EXPECT_EQ(table->presentCount, 2);
    EXPECT_EQ(table->attachCounter, 0);
}

TEST(PendingArrivals, FourWaitAndTheFifthIsHandledAtOnce)
{
    PendingArrivals pending;
    // Hold returns the index of the buffer it used, filling 0 up to kPendingArrivals - 1; when all
    // are full it returns nullopt.
    for (std::size_t i = 0; i < kPendingArrivals; ++i) {
        platform::DeviceNotice notice;
        notice.path = "P" + std::to_string(i);
        EXPECT_EQ(pending.Hold(notice), i);
    }
    EXPECT_EQ(pending.Hold(platform::DeviceNotice{}), std::nullopt);
    // Take gives the notice back and frees its buffer, so taking it again, or taking an index past
    // the buffers, gives nothing.
    const auto second = pending.Take(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path, "P1");
    EXPECT_FALSE(pending.Take(1));
    EXPECT_FALSE(pending.Take(kPendingArrivals));
    EXPECT_EQ(pending.Hold(platform::DeviceNotice{}), 1u) << "a freed buffer is used again";
}

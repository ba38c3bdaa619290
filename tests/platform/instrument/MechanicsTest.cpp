// The simulator's mechanics come from the instrument description the hosts read too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/instrument/sim/Instrument.h"
#include "platform/instrument/sim/Mechanics.h"

namespace drav {
namespace {

// Writes a description file under a unique name and returns its path; the caller removes it.
// mkstemp replaces the X's in name and creates the file. The temporary stream is closed at the end
// of its statement, so the content is complete on return.
std::string Description(const std::string& properties) {
    char name[] = "/tmp/drav-mechanics-XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    std::ofstream(name) << "{\"format\": \"kx-instrument/1\", \"properties\": [" << properties << "]}";
    return name;
}

// The value is inserted as raw JSON, so a text has to bring its own quotes, as in "\"slow\"".
std::string Prop(const std::string& key, const std::string& value) {
    return "{\"desc\": {\"key\": \"" + key + "\"}, \"value\": " + value + "}";
}

TEST(Mechanics, TheDescriptionSetsHowLongMovesAndFilterChangesTake) {
    // EMCorr isn't about mechanics and holds a text; it must not make the reading fail.
    const std::string file =
        Description(Prop("SlewRate", "10") + "," + Prop("SettleTime", "0.5") + "," + Prop("FilterChangeTime", "2") +
                    "," + Prop("EMCorr", "\"On\""));
    InstrumentOptions options;
    options.initSeconds = 0;
    std::string error;
    ASSERT_TRUE(ReadMechanics(file, options.mechanics, error)) << error;
    std::remove(file.c_str());
    ManualSimClock clock;
    Instrument inst(clock, options);
    CommandOutcome move = inst.Execute(1, "SetM Wl=500;450");
    ASSERT_TRUE(move.pending);
    // 150 nm at 10 nm/s plus 0.5 s of settling gives 15.5 s.
    EXPECT_NEAR(move.pending->endTime, 150.0 / 10 + 0.5, 1e-9);
    // 20 s is past that end, so the filter change isn't refused as busy.
    clock.Advance(20);
    inst.Update();
    CommandOutcome change = inst.Execute(1, "Set EmCutFilter=395");
    ASSERT_TRUE(change.pending);
    // The end time is a clock time, not a duration, so the present time is subtracted.
    EXPECT_NEAR(change.pending->endTime - clock.Now(), 2.0, 1e-9);
}

TEST(Mechanics, BadValuesAndFilesAreRefusedWithTheReason) {
    struct Case {
        std::string properties, says;
    } cases[] = {
        {Prop("SlewRate", "0"), "SlewRate must be a number of 0 or more (above 0)"},
        {Prop("SettleTime", "-1"), "SettleTime must be a number"},
        {Prop("FilterChangeTime", "\"slow\""), "FilterChangeTime must be a number"},
    };
    for (const auto& c : cases) {
        const std::string file = Description(c.properties);
        // A fresh object with the defaults for each case, so that a value taken over by mistake
        // would show.
        Mechanics m;
        std::string error;
        EXPECT_FALSE(ReadMechanics(file, m, error)) << c.properties;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(m.slewNmPerS, Mechanics{}.slewNmPerS) << "nothing is taken from a refused file";
        std::remove(file.c_str());
    }
    Mechanics m;
    std::string error;
    EXPECT_FALSE(ReadMechanics("/nonexistent/simulated.json", m, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace drav

// A load saved and restored at many points, through the state file and a quick slot, ends with
// the RAM of a load straight through; run-ahead at normal tape speed loads the tape too.
#include "tests/media/tape_resume.h"
#include "support/startup.h"

namespace {

struct tape_resume_test : testing::Test {
    int saved_headless = headless;
    void SetUp() override { headless = 1; }
    void TearDown() override {
        headless = saved_headless;
        do_audio = 1;
        boot(48, 0);
    }
};

}  // namespace

TEST_F(tape_resume_test, state_file_saved_anywhere_in_a_load_resumes_to_the_same_ram) {
    tape_resume::expect_resumed_load_completes("tape/tzx/ranas_suicidas.tzx", tape_resume::keeper::state_file, 24, 1500);
    tape_resume::expect_resumed_load_completes("tape/tap/ajedrez.tap", tape_resume::keeper::state_file, 24, 3000);
}

TEST_F(tape_resume_test, quick_slot_loaded_anywhere_in_a_load_resumes_to_the_same_ram) {
    tape_resume::expect_resumed_load_completes("tape/tzx/ranas_suicidas.tzx", tape_resume::keeper::quick_slot, 24, 1500);
    tape_resume::expect_resumed_load_completes("tape/tap/ajedrez.tap", tape_resume::keeper::quick_slot, 24, 3000);
}

// Run-ahead as the main loop does it at normal speed: the kept frame, the slot, a hidden frame
// ahead, the slot again. The load ends as with the kept frames alone, with the same RAM.
TEST_F(tape_resume_test, run_ahead_at_normal_tape_speed_loads_the_tape) {
    const std::vector<uint8_t> bytes = shared_media_file("tape/tzx/ranas_suicidas.tzx");
    ASSERT_FALSE(bytes.empty());
    std::vector<uint8_t> ram[2];
    int frames[2] = {};
    for (int ahead : {0, 1}) {
        boot(48, 0);
        keymap_release();
        ASSERT_EQ(loadbin(bytes.data(), (int)bytes.size(), 1), load_tape);
        const int last = tape_resume::last_signal_entry();
        while (voc_pos <= last && frames[ahead] < 5000) {
            frame(-1, 1);
            if (ahead) {
                quicksave(10);
                do_audio = 0;
                frame(1, 1);
                quickload(10);
                do_audio = 1;
            }
            frames[ahead]++;
        }
        for (int f = 0; f < 10; f++) frame(-1, 1);
        ram[ahead].assign(mem, mem + 0x40000);
    }
    EXPECT_LT(frames[1], 5000) << "the load never ended";
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_TRUE(ram[0] == ram[1]) << "RAM differs after the load";
}

// The C interface as a GUI in another language meets it: arguments checked, answers handed out
// only when a reply came, this process's identity read.
#include "guikit/velaxis_gui.h"

#include <gtest/gtest.h>

#include "guikit/velaxis_gui.hpp"
#include "os/current_process.h"

extern "C" int vx_gui_c_header_next_step(void);

namespace {

TEST(GuikitCApi, AClientReadsThisProcesssIdentity) {
  vx_gui_client_options options{sizeof options, "s", 9, 100, 100, 100};
  vx_gui_client* client = nullptr;
  ASSERT_EQ(vx_gui_client_create(&options, &client), VX_GUI_OK);
  EXPECT_EQ(vx_gui_client_pid(client), velaxis::os::current_process_id());
  EXPECT_NE(vx_gui_client_start_time(client), 0u);
  EXPECT_EQ(vx_gui_client_generation(client), 1u);
  EXPECT_EQ(vx_gui_client_epoch(client), 0u);
  vx_gui_core core{};
  EXPECT_EQ(vx_gui_client_core(client, &core), 0);
  // Port 9 on loopback: nothing accepts there, and no answer is handed out.
  vx_gui_answer* answer = nullptr;
  EXPECT_EQ(vx_gui_owner_stop(client, &answer), VX_GUI_E_CONNECT);
  EXPECT_EQ(answer, nullptr);
  EXPECT_STRNE(vx_gui_client_error(client), "");
  vx_gui_client_destroy(client);
}

TEST(GuikitCApi, MissingArgumentsAreRefused) {
  vx_gui_client* client = nullptr;
  vx_gui_client_options no_session{sizeof no_session, nullptr, 0, 0, 0, 0};
  EXPECT_EQ(vx_gui_client_create(&no_session, &client), VX_GUI_E_INVALID_ARGUMENT);
  vx_gui_client_options too_small{sizeof(size_t), "s", 0, 0, 0, 0};
  EXPECT_EQ(vx_gui_client_create(&too_small, &client), VX_GUI_E_INVALID_ARGUMENT);
  EXPECT_EQ(client, nullptr);
  vx_gui_answer* answer = nullptr;
  EXPECT_EQ(vx_gui_owner_start(nullptr, "p", "a", nullptr, 0, &answer), VX_GUI_E_INVALID_ARGUMENT);
  EXPECT_EQ(vx_gui_marker_write(nullptr, "x", "127.0.0.1", 1), VX_GUI_E_INVALID_ARGUMENT);
  // A NULL answer reads as no answer.
  EXPECT_EQ(vx_gui_answer_status(nullptr), VX_GUI_STATUS_UNKNOWN);
  EXPECT_EQ(vx_gui_answer_next_step(nullptr), VX_GUI_NEXT_GIVE_UP);
}

TEST(GuikitCApi, TheHeadersBuildAsCAndAsCpp) {
  EXPECT_EQ(vx_gui_c_header_next_step(), VX_GUI_NEXT_GIVE_UP);
  velaxis::gui::Client client("s", 9);
  ASSERT_TRUE(client.ok()) << client.result();
  velaxis::gui::Answer answer;
  EXPECT_EQ(client.owner_start("p", "a", answer), VX_GUI_E_CONNECT);
  EXPECT_FALSE(answer);
  EXPECT_EQ(client.generation(), 1u);
}

}  // namespace

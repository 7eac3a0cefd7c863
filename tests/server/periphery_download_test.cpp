// Downloads as the messages of one client carry them: the blocks of a
// loaded pak, the window, pacing by rate, resends, acknowledgements, the
// refusals and the web redirects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/files.h"
#include "server_fixture.h"

namespace {

namespace stdfs = std::filesystem;

// A pk3 of exactly `size` bytes (a stored entry, padded by the archive
// comment), written with Python's zipfile.
bool WritePak(const std::string &path, int size) {
  // The last two bytes of the archive are the length of its comment. The script sets them to the
  // padding it needs and appends that many bytes, so the file stays a readable zip. A size below
  // that of the bare archive, or more than 65535 bytes above it, makes to_bytes raise, and the
  // command fails. The path stands between single quotes in the shell line, so it must hold none
  // itself.
  const std::string cmd =
      "python3 -c 'import sys, zipfile\n"
      "path, size = sys.argv[1], int(sys.argv[2])\n"
      "with zipfile.ZipFile(path, \"w\") as z:\n"
      "    z.writestr(\"data.txt\", bytes(range(64)))\n"
      "n = __import__(\"os\").path.getsize(path)\n"
      "data = bytearray(open(path, \"rb\").read())\n"
      "pad = size - n\n"
      "data[-2:] = pad.to_bytes(2, \"little\")\n"
      "data += bytes((i * 7) & 255 for i in range(pad))\n"
      "open(path, \"wb\").write(data)' '" +
      path + "' " + std::to_string(size);
  // The exit status is tested first because file_size throws when the file was never written.
  return system(cmd.c_str()) == 0 && stdfs::file_size(path) == static_cast<uintmax_t>(size);
}

// Gives an empty string when the file can't be opened, so a missing file shows up as a mismatch in
// the comparison.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What one message carried: each download body.
struct body_t {
  int block = 0;  // -1 for a redirect
  // Stays 0 for blocks after the first, which carry no size on the wire.
  int size = 0;   // block 0 and redirects
  std::string data;  // block bytes, refusal text or address
  // Read for redirects only: the cases below expect 1 when the client may fetch while disconnected
  // and 2 for the fallback address.
  int flags = 0;
  bool refusal = false;
};

// The paks and the file system are set up once for the whole suite, the server and its client anew
// for each test. Command plays what the client sends, Message what the server puts into the next
// message to it. A transfer moves only through these two and svs.time.
class Downloads : public ::testing::Test {
 protected:
  // The paks have to be on disk, and the path variables set, before FS_InitFilesystem looks for
  // them.
  static void SetUpTestSuite() {
    ServerTest_Init();
    char pattern[] = "/tmp/svdlXXXXXX";
    tree = mkdtemp(pattern);
    stdfs::create_directories(tree + "/base/ovmain");
    stdfs::create_directories(tree + "/home");
    std::ofstream(tree + "/base/ovmain/default.cfg") << "// defaults\n";
    ASSERT_TRUE(WritePak(tree + "/base/ovmain/pak0.pk3", 600));
    // Exactly two blocks of 2048 bytes, so no short block can mark the end of the file.
    ASSERT_TRUE(WritePak(tree + "/base/ovmain/zz_4k.pk3", 4096));
    // 20000 = 9 * 2048 + 1568: nine full blocks, a short block 9 and an empty end block 10, which
    // is more than the window of eight.
    ASSERT_TRUE(WritePak(tree + "/base/ovmain/zz_big.pk3", 20000));
    ASSERT_TRUE(WritePak(tree + "/base/ovmain/zz_empty.pk3", 700));
    Cvar_Set2("fs_basepath", (tree + "/base").c_str(), true);
    Cvar_Set2("fs_homepath", (tree + "/home").c_str(), true);
    Cvar_Set2("fs_cdpath", "", true);
    Cvar_Set2("fs_game", "", true);
    Cvar_Set2("fs_basegame", "", true);
    FS_InitFilesystem();
    // Emptied after loading: the pak is known, its file has nothing to send.
    std::ofstream(tree + "/base/ovmain/zz_empty.pk3", std::ios::trunc);
  }
  // The file system is shut down before its tree is removed from under it.
  static void TearDownTestSuite() {
    FS_Shutdown(true);
    stdfs::remove_all(tree);
  }

  // Also called from test bodies, after ServerTest_End, to get a fresh client between the cases of
  // a table. It sets cl again, so nothing may use cl between those two calls.
  void SetUp() override {
    ServerTest_Begin(2);
    cl = &svs.clients[0];
    cl->state = CS_CONNECTED;
    cl->netchan.peer.type = ADDRESS_LOOPBACK;
    Y_strncpyz(cl->name, "dl", sizeof(cl->name));
    // At 25000 bytes a second and 50 ms between snapshots, one message has room for 1250 bytes,
    // which comes to a single block. Tests that count on one block a message rely on these two
    // values.
    cl->rate = 25000;
    cl->snapshotInterval = 50;
    svs.time = 10000;
  }
  void TearDown() override {
    for (const char *reset : {"sv_dl_maxRate", "sv_allowDownload", "sv_wwwDownload", "sv_wwwBaseURL",
                              "sv_wwwFallbackURL", "sv_wwwDlDisconnected", "sv_pure"}) {
      Cvar_Reset(reset);
    }
    // Closes whatever transfer the test left open while the server is still up.
    SV_CloseDownload(cl);
    ServerTest_End();
  }

  // Runs the handler directly for the four download commands and ignores other words. The handlers
  // are given only the client, so their arguments reach them through the tokenised command.
  void Command(const std::string &text) {
    Cmd_TokenizeString(text.c_str());
    const std::string word = Cmd_Argv(0);
    if (word == "download") SV_BeginDownload_f(cl);
    if (word == "nextdl") SV_NextDownload_f(cl);
    if (word == "stopdl") SV_StopDownload_f(cl);
    if (word == "wwwdl") SV_WWWDownload_f(cl);
  }

  // Builds one message's download part and reads it back.
  std::vector<body_t> Message(std::string *printed = nullptr) {
    // Shared by all calls; everything read from it is copied into the bodies, so results of
    // earlier messages stay valid.
    static byte buffer[MAX_MESSAGE_LENGTH];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    msg.overflowAllowed = 1;
    const std::string out = TestEnv_Capture([&] { SV_WriteDownloadToClient(cl, &msg); });
    if (printed) *printed = out;
    EXPECT_FALSE(msg.overflowed);

    // The same message is now read from its start, in the order the fields were written. Other
    // operations than a download fail the test and end the loop, since their length isn't known
    // here.
    std::vector<body_t> bodies;
    MSG_BeginReading(&msg);
    while (msg.readPos < msg.size) {
      const int op = MSG_ReadByte(&msg);
      if (op == -1) break;
      EXPECT_EQ(op, SERVER_OP_DOWNLOAD);
      if (op != SERVER_OP_DOWNLOAD) break;
      body_t b;
      b.block = MSG_ReadShort(&msg);
      // A redirect has the address, the file size and the flags, and no block bytes.
      if (b.block == -1) {
        b.data = MSG_ReadString(&msg);
        b.size = MSG_ReadLong(&msg);
        b.flags = MSG_ReadLong(&msg);
      } else {
        // Only block 0 announces the file size, and a size of -1 there means a refusal text
        // follows instead of data. Later blocks keep the default 0 and so can't be taken for a
        // refusal.
        if (b.block == 0) b.size = MSG_ReadLong(&msg);
        if (b.size == -1) {
          b.refusal = true;
          b.data = MSG_ReadString(&msg);
        } else {
          const int length = MSG_ReadShort(&msg);
          EXPECT_GE(length, 0);
          EXPECT_LE(length, DOWNLOAD_BLOCK_SIZE);
          // With a bad length the rest of the message can't be parsed, so this body is left out
          // and reading stops.
          if (length < 0 || length > DOWNLOAD_BLOCK_SIZE) break;
          std::string data(length, '\0');
          MSG_ReadData(&msg, data.data(), length);
          b.data = data;
        }
      }
      bodies.push_back(b);
    }
    return bodies;
  }

  static std::vector<int> Blocks(const std::vector<body_t> &bodies) {
    std::vector<int> out;
    for (const body_t &b : bodies) out.push_back(b.block);
    return out;
  }

  // Both signs are needed: the slot has become a zombie, and the queued disconnect command carries
  // exactly this reason.
  bool Dropped(const char *reason) const {
    return cl->state == CS_ZOMBIE &&
           ServerTest_PendingCommands(cl).find(std::string("disconnect \"") + reason + "\"") != std::string::npos;
  }

  static std::string tree;
  client_slot_t *cl = nullptr;
};
std::string Downloads::tree;

TEST_F(Downloads, FileOfTwoWholeBlocksEndsWithAnEmptyBlock) {
  cl->rate = 90000;  // over sv_dl_maxRate 42000: two blocks a message
  Command("download ovmain/zz_4k.pk3");
  std::string printed;
  std::vector<body_t> m = Message(&printed);
  EXPECT_EQ(printed,
            "clientDownload: 0 : beginning \"ovmain/zz_4k.pk3\"\n'dl' downloading at sv_dl_maxrate (42000)\n");
  ASSERT_EQ(Blocks(m), (std::vector<int>{0, 1}));
  EXPECT_EQ(m[0].size, 4096);
  const std::string file = ReadFile(tree + "/base/ovmain/zz_4k.pk3");
  EXPECT_EQ(m[0].data + m[1].data, file);

  m = Message();
  // The file ended on a block boundary, so a block without bytes has to tell the client that it is
  // complete.
  ASSERT_EQ(Blocks(m), std::vector<int>{2});
  EXPECT_EQ(m[0].data, "");
  EXPECT_TRUE(Message().empty());  // all sent, waiting for acknowledgements

  Command("nextdl 0");
  Command("nextdl 1");
  // All 4096 bytes are acknowledged by now, but the transfer stays open until the empty end block
  // is acknowledged too.
  EXPECT_TRUE(cl->downloadFile[0]);
  const std::string out = TestEnv_Capture([&] { Command("nextdl 2"); });
  EXPECT_EQ(out, "clientDownload: 0 : file \"ovmain/zz_4k.pk3\" completed\n");
  EXPECT_EQ(cl->downloadFile[0], 0);
  EXPECT_EQ(cl->downloadHandle, 0);
  // Completion has to release every block buffer of the window, not just the file handle.
  for (byte *buffer : cl->blockBuffers) EXPECT_EQ(buffer, nullptr);
  EXPECT_TRUE(Message().empty());
}

TEST_F(Downloads, BlocksPerMessageFollowTheRate) {
  // The lower of the two rates counts, and the printed line names the one used; when they are
  // equal it is the client's. The counts agree with rate * 50 ms rounded up to whole blocks: 42000
  // gives 2100 bytes and so 2 blocks, 200000 gives 10000 bytes and so 5. A rate of 0 still sends
  // one block, and 2000000 stops at the eight blocks of the window.
  const struct {
    int rate;
    const char *maxRate;
    int blocks;
    const char *line;
  } cases[] = {
      {25000, "42000", 1, "'dl' downloading at rate 25000\n"},
      {90000, "42000", 2, "'dl' downloading at sv_dl_maxrate (42000)\n"},
      {90000, "0", 1, "'dl' downloading at sv_dl_maxrate (0)\n"},
      {0, "42000", 1, "'dl' downloading at rate 0\n"},
      {200000, "200000", 5, "'dl' downloading at rate 200000\n"},
      {2000000, "2000000", 8, "'dl' downloading at rate 2000000\n"},  // never more than the window
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rate);
    Cvar_Set("sv_dl_maxRate", c.maxRate);
    cl->rate = c.rate;
    Command("download ovmain/zz_big.pk3");
    std::string printed;
    EXPECT_EQ((int)Message(&printed).size(), c.blocks);
    EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
    // Ends the transfer so that the next case starts again at block 0.
    Command("stopdl");
  }
}

TEST_F(Downloads, WindowResendAndAcknowledgements) {
  // Both rates are raised so that only the window limits what a message carries.
  Cvar_Set("sv_dl_maxRate", "2000000");
  cl->rate = 2000000;
  Command("download ovmain/zz_big.pk3");  // 20000 bytes: blocks 0..9 and the end block 10
  const std::string file = ReadFile(tree + "/base/ovmain/zz_big.pk3");
  std::vector<body_t> m = Message();
  ASSERT_EQ(Blocks(m), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));  // the whole window
  // Nothing is acknowledged yet, so the window can't move, however much the rate would allow.
  EXPECT_TRUE(Message().empty());

  Command("nextdl 0");
  Command("nextdl 1");
  // Two acknowledgements move the window to blocks 2..9, which lets 8 and 9 out. End block 10 has
  // to wait.
  EXPECT_EQ(Blocks(Message()), (std::vector<int>{8, 9}));

  // A second of silence: sending starts again at the first unacknowledged block.
  svs.time += 1000;
  // Exactly 1000 ms is not yet silence enough; the resend comes at 1001.
  EXPECT_TRUE(Message().empty());
  svs.time += 1;
  m = Message();
  // The resend fills the same window of eight, so block 10 is still outside it.
  ASSERT_EQ(Blocks(m), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
  // Block 2 starts at byte 4096, so a resend must give the bytes that belong to the block number.
  EXPECT_EQ(m[0].data, file.substr(2 * 2048, 2048));

  // Acknowledgements of blocks sent before the resend still count.
  for (int b = 2; b <= 8; b++) Command("nextdl " + std::to_string(b));
  m = Message();
  // Blocks 2..8 are now acknowledged and the window begins at 9. Block 9 went out in the resend
  // and no time has passed since, so only 10 is new.
  ASSERT_EQ(Blocks(m), (std::vector<int>{10}));
  EXPECT_EQ(m[0].data, "");
  EXPECT_EQ(cl->state, CS_CONNECTED);

  std::string data;
  Command("nextdl 9");
  Command("nextdl 10");
  EXPECT_EQ(cl->downloadFile[0], 0);
}

TEST_F(Downloads, AcknowledgementsOutOfTurnDropTheClient) {
  // One block a message: block n goes out with message n + 1.
  const struct {
    const char *name;
    int acked;        // blocks acknowledged in turn before
    bool nextSent;    // whether the block after them went out
    const char *ack;
  } cases[] = {
      {"ahead of the next block due", 2, true, "nextdl 3"},
      {"behind it", 2, true, "nextdl 1"},
      {"not a number", 2, true, "nextdl x"},
      {"a block never sent", 1, false, "nextdl 1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A dropped client can't be used again, so each case starts on a fresh server. The first pass
    // ends the one the fixture started.
    ServerTest_End();
    SetUp();
    Command("download ovmain/zz_big.pk3");
    Message();
    // With acked 2 and nextSent true, blocks 0, 1 and 2 go out and 0 and 1 are acknowledged, so 2
    // is due: 3 is ahead of it and 1 behind. With acked 1 and nextSent false, block 1 is the one
    // due but was never sent, so its number alone doesn't make the acknowledgement valid.
    for (int b = 0; b < c.acked; b++) {
      Command("nextdl " + std::to_string(b));
      if (b + 1 < c.acked || c.nextSent) Message();
    }
    // Makes sure the drop comes from the acknowledgement under test and not from the lead-up.
    ASSERT_EQ(cl->state, CS_CONNECTED);
    Command(c.ack);
    EXPECT_TRUE(Dropped("broken download")) << ServerTest_PendingCommands(cl);
    SV_CloseDownload(cl);
  }

  // With no transfer open an acknowledgement is ignored.
  ServerTest_End();
  SetUp();
  Command("nextdl 0");
  Command("download ovmain/zz_big.pk3");  // requested, not opened yet
  Command("nextdl 0");
  EXPECT_EQ(cl->state, CS_CONNECTED);
}

TEST_F(Downloads, RefusalsAreSentOnce) {
  // The official pak is recognised whatever the case of its name, and the text repeats the
  // client's spelling. With downloads off, sv_pure selects the advice given. The emptied pak is
  // known by name but has no bytes to send, so it counts as not found.
  const struct {
    const char *file;
    const char *allow;
    const char *pure;
    const char *text;
  } cases[] = {
      {"ovmain/pak0.pk3", "1", "1", "Cannot autodownload official pk3 file \"ovmain/pak0.pk3\""},
      {"OVMAIN/PAK0.PK3", "1", "1", "Cannot autodownload official pk3 file \"OVMAIN/PAK0.PK3\""},
      {"ovmain/zz_4k.pk3", "0", "1",
       "Could not download \"ovmain/zz_4k.pk3\" because autodownloading is disabled on the server.\n\nYou will "
       "need to get this file elsewhere before you can connect to this pure server.\n"},
      {"ovmain/zz_4k.pk3", "0", "0",
       "Could not download \"ovmain/zz_4k.pk3\" because autodownloading is disabled on the server.\n\nSet "
       "autodownload to No in your settings and you might be able to connect even if you don't have the file.\n"},
      {"ovmain/zz_empty.pk3", "1", "1", "File \"ovmain/zz_empty.pk3\" not found on server for autodownloading.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    Cvar_Set("sv_allowDownload", c.allow);
    Cvar_Set("sv_pure", c.pure);
    Command(std::string("download ") + c.file);
    const std::vector<body_t> m = Message();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m[0].refusal);
    EXPECT_EQ(m[0].data, c.text);
    EXPECT_EQ(cl->downloadHandle, 0);
    // The refusal ends the request, so the next message is empty and the next case needs no
    // stopdl.
    EXPECT_TRUE(Message().empty());
  }
}

TEST_F(Downloads, NameThatIsNotALoadedPakDropsTheClient) {
  // In turn: a pak that doesn't exist, a file that exists but is no pak, and a path that climbs
  // out to reach a real one. Unlike the refusals above, these send no text and cost the client its
  // connection.
  for (const char *name : {"ovmain/nothere.pk3", "ovmain/default.cfg", "../base/ovmain/zz_4k.pk3"}) {
    SCOPED_TRACE(name);
    ServerTest_End();
    SetUp();
    Command(std::string("download ") + name);
    EXPECT_TRUE(Message().empty());
    EXPECT_TRUE(Dropped("illegal download request"));
  }
}

TEST_F(Downloads, BeginningLineOncePerRequestedFile) {
  std::string printed;
  Command("download ovmain/zz_big.pk3");
  Message(&printed);
  EXPECT_NE(printed.find("beginning"), std::string::npos);
  Command("download ovmain/zz_big.pk3");  // the same file again: starts over quietly
  Message(&printed);
  EXPECT_EQ(printed.find("beginning"), std::string::npos);
  // The first request had already sent block 0. A count of 1 after another message shows that the
  // second one began at block 0 again; carrying on would give 2.
  EXPECT_EQ(cl->blockSent, 1);
  Command("download ovmain/zz_4k.pk3");
  Message(&printed);
  EXPECT_NE(printed.find("clientDownload: 0 : beginning \"ovmain/zz_4k.pk3\"\n"), std::string::npos);
}

TEST_F(Downloads, WebRedirects) {
  Cvar_Set("sv_wwwDownload", "1");
  Cvar_Set("sv_wwwBaseURL", "http://dl.example/files");
  const int size = (int)stdfs::file_size(tree + "/base/ovmain/zz_4k.pk3");

  // The base address, a slash and the requested name make up the redirect, which also tells the
  // size of the file. The fallback address is sent as it stands, with size 0. A client that can't
  // use the web gets ordinary blocks only when no fallback is set.
  const struct {
    const char *name;
    int webCapable;
    const char *fallback;
    const char *disconnected;
    int block;  // -1 redirect, 0 in-band
    const char *url;
    int size;
    int flags;
    const char *line;
  } cases[] = {
      {"web capable", 1, "", "0", -1, "http://dl.example/files/ovmain/zz_4k.pk3", size, 0,
       "Redirecting client 'dl' to http://dl.example/files/ovmain/zz_4k.pk3\n"},
      {"may fetch while disconnected", 1, "", "1", -1, "http://dl.example/files/ovmain/zz_4k.pk3", size, 1, ""},
      {"not capable, fallback", 0, "http://fb.example/", "0", -1, "http://fb.example/", 0, 2, ""},
      {"not capable, in-band", 0, "", "0", 0, "", 0, 0, "Client 'dl' is not configured for www download\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Cvar_Set("sv_wwwFallbackURL", c.fallback);
    Cvar_Set("sv_wwwDlDisconnected", c.disconnected);
    cl->webCapable = c.webCapable;
    // One client serves all cases, so the redirect state of the case before is cleared by hand.
    cl->redirectSent = cl->redirectAccepted = 0;
    Command("download ovmain/zz_4k.pk3");
    std::string printed;
    const std::vector<body_t> m = Message(&printed);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0].block, c.block);
    if (c.block == -1) {
      ASSERT_EQ(m.size(), 1u);
      EXPECT_EQ(m[0].data, c.url);
      EXPECT_EQ(m[0].size, c.size);
      EXPECT_EQ(m[0].flags, c.flags);
    }
    // An empty line is found in any text, so cases without one check nothing here.
    EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
    Command("stopdl");
    Command("download none");  // a new name: the notices may print again
    SV_CloseDownload(cl);
  }
}

TEST_F(Downloads, WebDownloadSubcommands) {
  Cvar_Set("sv_wwwDownload", "1");
  Cvar_Set("sv_wwwBaseURL", "http://dl.example");
  cl->webCapable = 1;

  // Nothing redirected yet.
  Command("wwwdl ack");
  // An acknowledgement needs a redirect that was sent before it.
  EXPECT_TRUE(Dropped("SV_WWWDownload: unexpected wwwdl ack"));

  // Unused steps of a sequence are nullptr. The columns fileKept and failed are checked only for
  // clients that stay connected. Subcommands match in either case, so ACK counts as a second ack,
  // which brings a warning but no drop.
  const struct {
    const char *sequence[3];
    const char *drop;  // nullptr: stays connected
    bool fileKept;
    int failed;
    const char *printed;
  } cases[] = {
      {{"wwwdl ack", nullptr, nullptr}, nullptr, true, 0, ""},
      {{"wwwdl ack", "wwwdl ACK", nullptr}, nullptr, true, 0, "WARNING: dupe wwwdl ack from client 'dl'\n"},
      {{"wwwdl ack", "wwwdl done", nullptr}, nullptr, false, 0, ""},
      {{"wwwdl ack", "wwwdl fail", nullptr}, nullptr, false, 1, ""},
      {{"wwwdl ack", "wwwdl chkfail", nullptr}, nullptr, false, 1,
       "WARNING: client 'dl' reports that the redirect download for 'ovmain/zz_4k.pk3' had wrong checksum.\n"
       "         you should check your download redirect configuration.\n"},
      {{"wwwdl bbl8r", nullptr, nullptr}, "acking disconnected download mode", true, 0, ""},
      {{"wwwdl done", nullptr, nullptr}, "SV_WWWDownload: unexpected wwwdl done", true, 0, ""},
      {{"wwwdl ack", "wwwdl what", nullptr}, "SV_WWWDownload: unknown wwwdl subcommand 'what'", true, 0,
       "SV_WWWDownload: unknown wwwdl subcommand 'what' for client 'dl'\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sequence[0] + std::string(" ") + (c.sequence[1] ? c.sequence[1] : ""));
    ServerTest_End();
    SetUp();
    cl->webCapable = 1;
    Command("download ovmain/zz_4k.pk3");
    // The redirect has to go out first, or every subcommand would be unexpected.
    ASSERT_EQ(Message()[0].block, -1);
    std::string printed;
    printed = TestEnv_Capture([&] {
      for (const char *command : c.sequence) {
        if (command) Command(command);
      }
    });
    if (c.drop) {
      EXPECT_TRUE(Dropped(c.drop)) << ServerTest_PendingCommands(cl);
    } else {
      // A reported failure moves the client on to CS_PRIMED, while an acknowledged or finished
      // fetch leaves it connected.
      EXPECT_EQ(cl->state, c.failed ? CS_PRIMED : CS_CONNECTED);
      EXPECT_EQ(cl->downloadFile[0] != 0, c.fileKept);
      EXPECT_EQ(cl->redirectFailed, c.failed);
    }
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    // While the client fetches the file, its messages carry nothing.
    if (!c.drop && c.fileKept) {
      EXPECT_TRUE(Message().empty());
    }
  }

  // After a failed web download the next request is served in-band.
  ServerTest_End();
  SetUp();
  cl->webCapable = 1;
  Command("download ovmain/zz_4k.pk3");
  ASSERT_EQ(Message()[0].block, -1);
  Command("wwwdl ack");
  Command("wwwdl fail");
  Command("download ovmain/zz_4k.pk3");
  std::string printed;
  const std::vector<body_t> m = Message(&printed);
  ASSERT_FALSE(m.empty());
  // Web downloads are still switched on and the client can still use them; the recorded failure
  // alone makes this request go in-band.
  EXPECT_EQ(m[0].block, 0);
  EXPECT_NE(printed.find("Client 'dl': falling back to regular downloading for failed file ovmain/zz_4k.pk3\n"),
            std::string::npos);
  // The failure is used up by this one request.
  EXPECT_EQ(cl->redirectFailed, 0);
}

}  // namespace

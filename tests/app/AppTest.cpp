#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "LockHolder.h"
#include "PageTestSupport.h"
#include "app/App.h"
#include "app/AppWindow.h"
#include "app/SingleInstance.h"
#include "platform/controls/Controls.h"

namespace apptest {
namespace {

using Lumivex::ActivationFiles;
using Lumivex::App;
using Lumivex::Frame;
using Lumivex::MainPage;
using Lumivex::Window;

sockaddr_un AddressOf(const QString& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  std::memcpy(address.sun_path, name.constData(), std::min<size_t>(name.size(), sizeof address.sun_path - 1));
  return address;
}

// A client of the socket that checks nothing of its server: what another
// user's process could send.
class RawClient {
 public:
  explicit RawClient(const QString& path) : descriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const sockaddr_un address = AddressOf(path);
    connected = connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { close(descriptor); }
  bool Send(const QByteArray& message) const {
    for (qsizetype sent = 0; sent < message.size();) {
      const ssize_t n = send(descriptor, message.constData() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  }
  // What the server answered, once it has ended the connection.
  QByteArray ReadToEnd() const {
    QByteArray answer;
    char chunk[256];
    for (ssize_t n; (n = recv(descriptor, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, n);
    return answer;
  }
  bool Ended() const {
    char c;
    return recv(descriptor, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

  int descriptor;
  bool connected = false;
};

// A listener at the socket's path that hands over nothing and records what
// its clients wrote.
class RawListener {
 public:
  // Never waits to accept: what has not connected by then never will.
  explicit RawListener(const QString& path)
      : descriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    const sockaddr_un address = AddressOf(path);
    listening = bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                listen(descriptor, 16) == 0;
  }
  ~RawListener() { close(descriptor); }
  // Everything the clients that have connected so far wrote before they closed.
  QByteArray Heard() const {
    QByteArray heard;
    // Each client has ended, so its end of file has come.
    for (int client; (client = accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      char chunk[256];
      for (ssize_t n; (n = recv(client, chunk, sizeof chunk, 0)) > 0;) heard.append(chunk, n);
      close(client);
    }
    return heard;
  }

  int descriptor;
  bool listening = false;
};

std::optional<uid_t> AnotherUser(qintptr) { return getuid() + 1; }

// The peer check answers "another user" while it lives.
struct PeersOfAnotherUser {
  PeersOfAnotherUser() : previous(Lumivex::detail::ReplacePeerUserQuery(&AnotherUser)) {}
  ~PeersOfAnotherUser() { Lumivex::detail::ReplacePeerUserQuery(previous); }
  Lumivex::detail::PeerUserQuery previous;
};

// The warnings logged while it lives.
class LogCapture {
 public:
  LogCapture() : previous(qInstallMessageHandler(&Record)) {
    std::lock_guard guard(lock);
    lines.clear();
  }
  ~LogCapture() { qInstallMessageHandler(previous); }
  bool Holds(const char* text) const {
    std::lock_guard guard(lock);
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
  }

 private:
  static void Record(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard guard(lock);
    lines << message;
  }
  static inline std::mutex lock;
  static inline QStringList lines;
  QtMessageHandler previous;
};

class AppTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Socket paths are short (108 bytes): a folder of its own directly in /tmp.
    char folder[] = "/tmp/lvx-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    runtime = folder;
    // The folder of our own, when the runtime folder will not do, is made in
    // the temporary folder: one of the test's.
    std::filesystem::create_directory(runtime / "tmp");
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) previous.emplace_back(name, qgetenv(name));
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.string()));
    qputenv("TMPDIR", QByteArray::fromStdString((runtime / "tmp").string()));
    Window::Current().SetContent(nullptr);
  }
  void TearDown() override {
    Window::Current().SetContent(nullptr);
    ProcessPending();
    for (const auto& [name, value] : previous) {
      if (value.isNull())
        qunsetenv(name);
      else
        qputenv(name, value);
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    PageTest::TearDown();
  }
  // The second start on a thread of its own while the UI loop serves this
  // instance: its result once it has ended and, when it handed the files
  // over, once `arrived` tells that the instance has acted on them (it does so
  // on the start's last word, after which the start need not wait).
  static Lumivex::HandOverResult HandOverWhileServing(const ActivationFiles& files,
                                                      const std::function<bool()>& arrived = {}) {
    std::atomic<bool> ended = false;
    Lumivex::HandOverResult result;
    std::thread second([&] {
      result = Lumivex::HandOverToRunningInstance(files);
      ended = true;
    });
    ProcessUntil([&] { return ended.load(); });
    second.join();
    if (result.delivered && arrived) ProcessUntil(arrived);
    return result;
  }
  static MainPage* ShownPage() {
    auto* frame = qobject_cast<Frame*>(Window::Current().Content());
    return frame ? qobject_cast<MainPage*>(frame->Content()) : nullptr;
  }

  std::filesystem::path runtime;
  std::vector<std::pair<const char*, QByteArray>> previous;
};

TEST_F(AppTest, LaunchesMakeOneFrameAndPageAndActivateTheWindow) {
  App app;
  // Content of another kind counts as no frame.
  Window::Current().SetContent(new QWidget);
  app.OnLaunched({L"first"});
  auto* frame = qobject_cast<Frame*>(Window::Current().Content());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->CacheSize(), 1);
  MainPage* first = ShownPage();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(Window::Current().WasActivated());
  app.OnLaunched({L"second"});
  EXPECT_EQ(ShownPage(), first);
  EXPECT_EQ(Window::Current().Content(), frame);
  // Initialisation of the page's panel ends before the page goes.
  ASSERT_TRUE(ProcessUntil([&] { return first->findChild<QPushButton*>("openButton")->isEnabled(); }));
  EXPECT_NE(app.GetXamlType(L"Lumivex.MainPage"), nullptr);
  EXPECT_EQ(app.GetXamlType(L"Lumivex.ColorMap"), nullptr);
}

TEST_F(AppTest, AnActivationHandedOverWhileRunningNavigatesAgainAndOpensItsFirstFile) {
  App app;
  app.OnLaunched({});
  MainPage* launched = ShownPage();
  ASSERT_NE(launched, nullptr);
  Lumivex::InstanceServer server([&](const ActivationFiles& files) {
    auto args = std::make_shared<Lumivex::FileActivatedEventArgs>();
    for (const std::filesystem::path& f : files) args->Files.emplace_back(f);
    app.OnFileActivated(args);
  });
  ASSERT_TRUE(server.Listen());
  // A name that a message of lines would cut at "hand", a file that exists.
  const std::filesystem::path image = WriteImage("hand\ned.hdr", 8, 4, 1, 1);
  std::ofstream(image.parent_path() / "hand") << "not an image";
  // The second process: it only talks to the socket.
  const Lumivex::HandOverResult handed =
      HandOverWhileServing({image, "x.hdr"}, [&] { return ShownPage() != launched; });
  EXPECT_TRUE(handed.delivered) << handed.failure.toStdString();
  MainPage* activated = ShownPage();
  ASSERT_NE(activated, nullptr);
  ASSERT_NE(activated, launched) << "nothing was handed over";
  ProcessPending();  // the launched page is released
  // The new page loads the first file and its processing request completes.
  ASSERT_TRUE(ProcessUntil([&] { return activated->ResultAvailable(); }));
  const auto details = activated->Panel()->GetImageDetailsView();
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->FileName(), L"hand\ned");
  EXPECT_EQ(details->Width(), 8u);
  // The name's line break leaves its log line one line, each with its time.
  const std::wstring log = activated->Panel()->GetLog();
  EXPECT_NE(log.find(L" Loaded image \"hand\\ned.hdr\"\n"), std::wstring::npos);
  for (size_t from = 0, end; (end = log.find(L'\n', from)) != std::wstring::npos; from = end + 1) {
    const std::wstring line = log.substr(from, end - from);
    EXPECT_TRUE(line.size() > 20 && line[4] == L'-' && line[13] == L':' && line[19] == L' ')
        << "a line without its time";
  }

  // A second server in the same session finds the socket answered, and
  // leaves it to the running one.
  Lumivex::InstanceServer another([](const ActivationFiles&) {});
  EXPECT_FALSE(another.Listen());
}

// A file handed over while the shown page's run waits behind a long stage:
// the new page is shown at once, without the UI thread waiting for that
// stage, and the old page goes once its work has ended.
TEST_F(AppTest, AFileHandedOverDuringAStageShowsItsPageWithoutWaitingForTheOldOne) {
  App app;
  const auto activation = [&](const std::filesystem::path& file) {
    auto args = std::make_shared<Lumivex::FileActivatedEventArgs>();
    args->Files.emplace_back(file);
    app.OnFileActivated(args);
  };
  activation(WriteImage("first.hdr", 16, 8, 3, 2));
  const QPointer<MainPage> first = ShownPage();
  ASSERT_TRUE(first);
  ASSERT_TRUE(ProcessUntil([&] { return first->ResultAvailable(); }));
  Lumivex::HdrPanel* const panel = first->Panel();
  {
    // A fallback shorter than the default, so that a hand-over that waits
    // fails in reasonable time instead of hanging the suite.
    testsupport::LockHolder stage(PanelLock(panel), std::chrono::seconds(60));
    first->findChild<Controls::Slider*>("contrastFactorSlider")->setValue(0.55);
    activation(WriteImage("second.hdr", 8, 4, 1, 1));
    ProcessPending();
    EXPECT_TRUE(stage.Held()) << "the hand-over waited for the old page's stage";
    ASSERT_NE(ShownPage(), nullptr);
    EXPECT_NE(ShownPage(), first.data());
    EXPECT_TRUE(first) << "the old page went while its run still waited";
    if (first) {
      EXPECT_FALSE(first->isVisible());
    }
  }
  EXPECT_TRUE(ProcessUntil([&] { return first.isNull(); })) << "the old page stayed once its work had ended";
  MainPage* const second = ShownPage();
  ASSERT_TRUE(ProcessUntil([&] { return second->ResultAvailable(); }));
  EXPECT_EQ(second->Panel()->GetImageDetailsView()->FileName(), L"second");
}

TEST_F(AppTest, AHandOverDeliversEveryNameWholeAndInOrder) {
  std::vector<ActivationFiles> received;
  Lumivex::InstanceServer server([&](const ActivationFiles& files) { received.push_back(files); });
  ASSERT_TRUE(server.Listen());
  // Names a file system allows that a message of lines, or of text, cuts or changes.
  const ActivationFiles names = {"/d/a\nb.hdr",  "/d/\n",           "/d/two\n\nlines.hdr",
                                 "/d/ends in\n", "/d/\xff\xfe.hdr", "/d/-style=fusion.hdr",
                                 "/d/x.hdr"};
  struct Case {
    const char* what;
    ActivationFiles sent, arrived;
  };
  const Case cases[] = {
      {"names a message of text would change", names, names},
      {"a launch: no file at all", {}, {}},
      // A script's empty variable names no file; the names after it still come.
      {"empty names among them", {"", "/d/b.hdr", "", "/d/c.hdr", ""}, {"/d/b.hdr", "/d/c.hdr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    received.clear();
    const Lumivex::HandOverResult result = HandOverWhileServing(c.sent, [&] { return !received.empty(); });
    EXPECT_TRUE(result.delivered) << result.failure.toStdString();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front(), c.arrived);
  }
}

TEST(HandOverMessageTest, ReadsTheSameNamesHoweverTheMessageIsCut) {
  // Two names, the message's end, and the start's word that follows it.
  const QByteArray message("/d/a.hdr\0/d/b\nc\0\0\2", 18);
  const ActivationFiles names = {"/d/a.hdr", "/d/b\nc"};
  for (qsizetype first = 0; first <= message.size(); ++first) {
    for (qsizetype second = first; second <= message.size(); ++second) {
      Lumivex::detail::HandOverMessage read;
      QByteArray after;
      for (const QByteArray& part :
           {message.first(first), message.sliced(first, second - first), message.sliced(second)}) {
        const qsizetype used = read.Complete() ? 0 : read.Add(part);
        after += part.sliced(used);
      }
      ASSERT_TRUE(read.Complete()) << first << " " << second;
      EXPECT_EQ(read.Files(), names) << first << " " << second;
      EXPECT_EQ(after, QByteArray("\2")) << first << " " << second;
    }
  }
  // One byte at a time, as a client that trickles it sends it.
  Lumivex::detail::HandOverMessage trickled;
  for (const char byte : message.first(message.size() - 1)) EXPECT_EQ(trickled.Add(QByteArrayView(&byte, 1)), 1);
  EXPECT_TRUE(trickled.Complete());
  EXPECT_EQ(trickled.Files(), names);

  // The bound holds for the whole message, however it arrives: a message of
  // exactly kMaxHandOverBytes is read, one byte more is not.
  for (const qsizetype extra : {0, 1}) {
    const QByteArray whole = QByteArray(Lumivex::kMaxHandOverBytes - 2 + extra, 'a') + QByteArray("\0\0", 2);
    Lumivex::detail::HandOverMessage read;
    for (qsizetype at = 0; at < whole.size() && !read.Complete() && !read.TooLong(); at += 4096) {
      read.Add(QByteArrayView(whole).sliced(at, std::min<qsizetype>(4096, whole.size() - at)));
    }
    EXPECT_EQ(read.TooLong(), extra == 1);
    EXPECT_EQ(read.Complete(), extra == 0);
  }
}

// The running instance does not answer in time (stopped, swapping): the start
// gives up and opens its own window, so the instance, once it runs again,
// must not open the same files.
TEST_F(AppTest, AStartThatGaveUpIsNotFollowedByTheInstanceOpeningItsFiles) {
  std::vector<ActivationFiles> received;
  Lumivex::InstanceServer server([&](const ActivationFiles& files) { received.push_back(files); });
  ASSERT_TRUE(server.Listen());
  // This thread serves nothing while the start runs: the instance is away,
  // and the start, told to wait no time, gives up at once.
  const int previous = Lumivex::detail::ReplaceAnswerMilliseconds(0);
  Lumivex::HandOverResult late;
  std::thread start([&] { late = Lumivex::HandOverToRunningInstance({"/d/late.hdr"}); });
  start.join();
  Lumivex::detail::ReplaceAnswerMilliseconds(previous);
  EXPECT_FALSE(late.delivered);
  EXPECT_FALSE(late.failure.isEmpty());
  // The instance runs again and finds the message that waited for it.
  LogCapture log;
  ProcessUntil([&] { return log.Holds("no longer waited") || !received.empty(); });
  EXPECT_TRUE(received.empty()) << "the instance opened the files of a start that had opened them itself";
  // A start that waits is answered, once.
  const Lumivex::HandOverResult waited = HandOverWhileServing({"/d/x.hdr"}, [&] { return !received.empty(); });
  EXPECT_TRUE(waited.delivered) << waited.failure.toStdString();
  EXPECT_EQ(received, std::vector<ActivationFiles>{{"/d/x.hdr"}});
}

TEST_F(AppTest, AStartThatFindsNoServerOfItsUserHandsNothingOverAndOpensItsOwnWindow) {
  const auto folder = [&](const char* name, std::filesystem::perms mode) {
    std::filesystem::create_directory(runtime / name);
    std::filesystem::permissions(runtime / name, mode);
    return QByteArray::fromStdString((runtime / name).string());
  };
  for (const bool foreignServer : {true, false}) {
    SCOPED_TRACE(foreignServer ? "a server of another user" : "no folder of this user's alone");
    std::optional<RawListener> foreign;
    std::optional<PeersOfAnotherUser> peers;
    if (foreignServer) {
      foreign.emplace(Lumivex::InstanceSocketPath());
      ASSERT_TRUE(foreign->listening);
      peers.emplace();
    } else {
      // A runtime folder open to all, and a temporary folder in which anyone
      // may replace what we make.
      qputenv("XDG_RUNTIME_DIR", folder("shared", std::filesystem::perms::all));
      qputenv("TMPDIR", folder("open", std::filesystem::perms::all));
    }
    const std::string name = foreignServer ? "foreign" : "shared";
    const std::filesystem::path image = WriteImage(name + ".hdr", 8, 4, 1, 1);
    App app;
    bool handedToUs = false;
    Lumivex::InstanceServer server([&](const ActivationFiles&) { handedToUs = true; });
    LogCapture log;
    EXPECT_EQ(Lumivex::StartActivation(app, server, {image}), Lumivex::StartOutcome::OwnWindow);
    peers.reset();
    EXPECT_TRUE(log.Holds("handed nothing over"));
    MainPage* own = ShownPage();
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(ProcessUntil([&] { return own->ResultAvailable(); }));
    EXPECT_EQ(own->Panel()->GetImageDetailsView()->FileName(), std::wstring(name.begin(), name.end()));
    EXPECT_FALSE(handedToUs);
    if (foreign) {
      // Later starts come to this window, not to the other user's server.
      EXPECT_TRUE(HandOverWhileServing({"/d/later.hdr"}, [&] { return handedToUs; }).delivered);
      EXPECT_TRUE(handedToUs);
      EXPECT_EQ(foreign->Heard(), QByteArray()) << "a server of another user heard a path";
    }
    Window::Current().SetContent(nullptr);
    ProcessPending();
  }
}

TEST_F(AppTest, AServerReadsNothingFromAProcessOfAnotherUser) {
  std::vector<ActivationFiles> received;
  Lumivex::InstanceServer server([&](const ActivationFiles& files) { received.push_back(files); });
  ASSERT_TRUE(server.Listen());
  // A whole activation, sent by a client that checks nothing.
  const QByteArray message("/d/x.hdr\0\0", 10);
  for (const bool foreignClient : {true, false}) {
    SCOPED_TRACE(foreignClient ? "another user" : "this user");
    std::optional<PeersOfAnotherUser> peers;
    if (foreignClient) peers.emplace();
    RawClient client(Lumivex::InstanceSocketPath());
    ASSERT_TRUE(client.connected);
    ASSERT_TRUE(client.Send(message));
    std::atomic<bool> ended = false;
    QByteArray answer;
    std::thread reader([&] {
      // Told that the message was taken, it says that it still waits.
      char taken = 0;
      if (recv(client.descriptor, &taken, 1, 0) == 1) {
        answer.append(taken);
        client.Send("\2");
      }
      answer += client.ReadToEnd();
      ended = true;
    });
    ProcessUntil([&] { return ended.load(); });
    reader.join();
    if (foreignClient) {
      EXPECT_EQ(answer, QByteArray());
      EXPECT_TRUE(received.empty());
    } else {
      EXPECT_EQ(answer, QByteArray("\1"));
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received.front(), ActivationFiles{"/d/x.hdr"});
    }
  }
}

TEST_F(AppTest, AServerHoldsABoundedNumberOfConnectionsAndBytes) {
  std::vector<ActivationFiles> received;
  Lumivex::InstanceServer server([&](const ActivationFiles& files) { received.push_back(files); });
  ASSERT_TRUE(server.Listen());
  const QString path = Lumivex::InstanceSocketPath();
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < Lumivex::kMaxPendingHandOvers; ++i) {
    held.push_back(std::make_unique<RawClient>(path));
    ASSERT_TRUE(held.back()->connected && held.back()->Send("/d/unfinished"));
  }
  // One past the bound is dropped: its start is told so and opens its own window.
  const Lumivex::HandOverResult full = HandOverWhileServing({"/d/x.hdr"});
  EXPECT_FALSE(full.delivered);
  EXPECT_FALSE(full.failure.isEmpty());
  EXPECT_TRUE(received.empty());
  for (const auto& client : held) EXPECT_FALSE(client->Ended());
  held.clear();
  // Their places come free as they go; the server may take a few turns to see it.
  Lumivex::HandOverResult again;
  for (int attempt = 0; attempt < 100 && !again.delivered; ++attempt)
    again = HandOverWhileServing({"/d/x.hdr"}, [&] { return !received.empty(); });
  EXPECT_TRUE(again.delivered);
  EXPECT_EQ(received, std::vector<ActivationFiles>{{"/d/x.hdr"}});

  // A message past its bound is dropped, however it ends.
  received.clear();
  RawClient large(path);
  ASSERT_TRUE(large.connected);
  std::atomic<bool> ended = false;
  QByteArray answer;
  std::thread writer([&] {
    large.Send(QByteArray(Lumivex::kMaxHandOverBytes + 1, 'a') + QByteArray("\0\0", 2));
    answer = large.ReadToEnd();
    ended = true;
  });
  ProcessUntil([&] { return ended.load(); });
  writer.join();
  EXPECT_EQ(answer, QByteArray());
  EXPECT_TRUE(received.empty());
}

TEST_F(AppTest, TheSocketLivesOnlyInAFolderOfThisUsersAlone) {
  namespace fs = std::filesystem;
  const std::string user = std::to_string(getuid());
  const fs::path own = runtime / "tmp" / ("lumivex-" + user);
  const auto made = [&](const std::string& name, fs::perms mode, bool theirs = false) {
    const fs::path folder = runtime / name;
    fs::create_directories(folder);
    fs::permissions(folder, mode);
    if (theirs) {
      EXPECT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
    return QByteArray::fromStdString(folder.string());
  };
  constexpr fs::perms kPrivate = fs::perms::owner_all;
  constexpr fs::perms kGroup = kPrivate | fs::perms::group_read | fs::perms::group_exec;
  struct Case {
    const char* what;
    bool needsRoot;  // to make a folder of another user
    std::function<void()> arrange;
    fs::path folder;  // empty: none will do
  };
  const std::vector<Case> cases = {
      {"a private runtime folder", false, [&] { qputenv("XDG_RUNTIME_DIR", made("mine", kPrivate)); },
       runtime / "mine"},
      {"a runtime folder the group may enter", false, [&] { qputenv("XDG_RUNTIME_DIR", made("group", kGroup)); }, own},
      {"a runtime folder open to all", false, [&] { qputenv("XDG_RUNTIME_DIR", made("all", fs::perms::all)); }, own},
      {"a runtime folder of another user", true, [&] { qputenv("XDG_RUNTIME_DIR", made("theirs", kPrivate, true)); },
       own},
      {"no runtime folder", false, [&] { qunsetenv("XDG_RUNTIME_DIR"); }, own},
      {"a relative runtime folder", false, [&] { qputenv("XDG_RUNTIME_DIR", "tmp"); }, own},
      {"our own folder left open to the group", false,
       [&] {
         qunsetenv("XDG_RUNTIME_DIR");
         made("tmp/lumivex-" + user, kGroup);
       },
       own},
      {"our own folder's name taken by another user",
       true,
       [&] {
         qunsetenv("XDG_RUNTIME_DIR");
         made("tmp/lumivex-" + user, kPrivate, true);
       },
       {}},
      {"a temporary folder open to all",
       false,
       [&] {
         qunsetenv("XDG_RUNTIME_DIR");
         qputenv("TMPDIR", made("open", fs::perms::all));
       },
       {}},
      // Closed to writing, yet its owner may replace what we make in it.
      {"a temporary folder of another user",
       true,
       [&] {
         qunsetenv("XDG_RUNTIME_DIR");
         qputenv("TMPDIR", made("foreign", kGroup | fs::perms::others_read | fs::perms::others_exec, true));
       },
       {}},
      {"a sticky temporary folder open to all", false,
       [&] {
         qunsetenv("XDG_RUNTIME_DIR");
         qputenv("TMPDIR", made("sticky", fs::perms::all | fs::perms::sticky_bit));
       },
       runtime / "sticky" / ("lumivex-" + user)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && getuid() != 0) continue;
    fs::remove_all(own);
    qputenv("TMPDIR", QByteArray::fromStdString((runtime / "tmp").string()));
    c.arrange();
    const QString path = Lumivex::InstanceSocketPath();
    if (c.folder.empty()) {
      EXPECT_EQ(path, QString());
      const Lumivex::HandOverResult result = Lumivex::HandOverToRunningInstance({"/d/x.hdr"});
      EXPECT_FALSE(result.delivered);
      EXPECT_FALSE(result.failure.isEmpty());
      Lumivex::InstanceServer server([](const ActivationFiles&) {});
      EXPECT_FALSE(server.Listen());
      continue;
    }
    EXPECT_EQ(path.toStdString(), (c.folder / ("lumivex-" + user + ".socket")).string());
    struct stat status {};
    ASSERT_EQ(lstat(c.folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, getuid());
    EXPECT_EQ(status.st_mode & 0777, 0700u);
  }
}

TEST_F(AppTest, ACommandLineNamesItsFilesWithoutTheProgramsNameOrEmptyNames) {
  using Args = std::vector<std::string>;
  const std::filesystem::path here = std::filesystem::current_path();
  struct Case {
    Args line;
    ActivationFiles files;
  };
  const std::vector<Case> cases = {
      // Only the program's name: a launch.
      {{"lumivex"}, {}},
      {{"lumivex", "", "b.hdr"}, {here / "b.hdr"}},
      {{"lumivex", "/d/a.hdr", "", "--", "", "-b.hdr", "c.hdr"}, {"/d/a.hdr", here / "-b.hdr", here / "c.hdr"}},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    Args line = c.line;
    for (std::string& argument : line) argv.push_back(argument.data());
    const Lumivex::CommandLine split = Lumivex::SplitCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(Lumivex::ActivationFilesOf(split, static_cast<int>(split.qt.size())), c.files) << c.line.size();
  }
}

TEST_F(AppTest, ACommandLineGivesQtOnlyWhatPrecedesItsFirstDoubleDash) {
  using Args = std::vector<std::string>;
  struct Case {
    Args line, qt, files;
  };
  const std::vector<Case> cases = {
      {{"lumivex"}, {"lumivex"}, {}},
      {{"lumivex", "a.hdr", "-style=fusion"}, {"lumivex", "a.hdr", "-style=fusion"}, {}},
      {{"lumivex", "--"}, {"lumivex"}, {}},
      {{"lumivex", "-platform", "offscreen", "--", "-style=fusion.hdr", "--", "b.hdr"},
       {"lumivex", "-platform", "offscreen"},
       {"-style=fusion.hdr", "--", "b.hdr"}},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    Args line = c.line;
    for (std::string& argument : line) argv.push_back(argument.data());
    const Lumivex::CommandLine split = Lumivex::SplitCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(Args(split.qt.begin(), split.qt.end()), c.qt) << c.line.size();
    EXPECT_EQ(split.files, c.files) << c.line.size();
  }
}

}  // namespace
}  // namespace apptest

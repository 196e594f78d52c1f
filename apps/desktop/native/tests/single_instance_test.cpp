/*
 * Tests how a later launch hands its arguments and working folder to the running program. encode
 * and MessageReader frame a Launch as a header followed by a JSON body. paths and InstanceLock
 * choose and hold a lock file in a private runtime folder. forward, claim and SingleInstanceServer
 * carry the Launch over a Unix socket. RuntimeFolder gives each test a fresh owner-only folder.
 * ServerTest also creates a QCoreApplication, and spin_until runs its event loop while the client
 * call blocks on another thread. The timing tests bound each call by the patience it is given.
 */
#include "corvane/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "corvane/single_instance_server.hpp"
#include "runtime/unique_fd.hpp"

namespace corvane::single_instance {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceTest, MessageRoundTripsInPieces) {
  // The third argument is non-ASCII, so the round trip also covers multi-byte UTF-8.
  const Launch launch{{"/usr/bin/corvane", "--quick", "ünïcode"}, "/home/user"};
  const auto message = encode(launch);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(static_cast<unsigned char>((*message)[0]), 0);
  MessageReader reader;
  // The message is fed one byte at a time. The reader must answer NeedMore until the very last
  // byte, never reporting Done on a partial header or body.
  for (std::size_t i = 0; i + 1 < message->size(); ++i) {
    ASSERT_EQ(reader.feed(message->substr(i, 1)), MessageReader::State::NeedMore) << i;
  }
  ASSERT_EQ(reader.feed(message->substr(message->size() - 1)), MessageReader::State::Done);
  EXPECT_EQ(reader.launch(), launch);
}

TEST(SingleInstanceTest, InvalidUtf8ArgumentsAreCarriedReplaced) {
  // The lone 0xff byte is not valid UTF-8. encode still succeeds, and the reader gets the byte
  // back as the Unicode replacement character.
  const auto message = encode({{"corvane", std::string("a\xff", 2)}, "/"});
  ASSERT_TRUE(message.has_value());
  MessageReader reader;
  ASSERT_EQ(reader.feed(*message), MessageReader::State::Done);
  EXPECT_EQ(reader.launch()->args[1], "a\xef\xbf\xbd");
}

TEST(SingleInstanceTest, ReaderRefusesOversizedTrailingAndUnreadableMessages) {
  {
    MessageReader reader;  // announces more than the bound: refused before the body
    EXPECT_EQ(reader.feed(std::string("\x00\x01\x00\x01", 4)), MessageReader::State::Refused);
    // Once a header has been refused, further input is refused too instead of starting a new
    // message.
    EXPECT_EQ(reader.feed("{}"), MessageReader::State::Refused);
  }
  {
    MessageReader reader;
    auto message = *encode({{"a"}, "/"});
    // One byte after a complete message makes the whole feed refused.
    EXPECT_EQ(reader.feed(message + "x"), MessageReader::State::Refused);
  }
  // The bodies are: not JSON, not an object, an args entry that is not a string, and no cwd.
  for (const std::string body : {"not json", "[]", R"({"args": [1], "cwd": "/"})", R"({"args": []})"}) {
    MessageReader reader;
    // The header is kHeaderSize zero bytes with its fourth byte set to the body's size, which fits
    // in one byte for these short bodies.
    std::string message(kHeaderSize, '\0');
    message[3] = static_cast<char>(body.size());
    EXPECT_EQ(reader.feed(message + body), MessageReader::State::Refused) << body;
  }
  // One argument of kMaxMessage bytes makes the message larger than the bound, so encode refuses
  // it.
  EXPECT_FALSE(encode({{std::string(kMaxMessage, 'a')}, "/"}).has_value());
}

class RuntimeFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("corvane-si-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // paths accepts only a folder without group or other access, so the fixture replaces any
    // inherited bits.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(RuntimeFolder, PathsNeedAPrivateAbsoluteFolder) {
  // The lock and socket are named after the application id, with .lock and .sock, inside the
  // folder.
  const auto p = paths(folder_.string(), "app.corvane.desktop");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->lock, folder_ / "app.corvane.desktop.lock");
  EXPECT_EQ(p->socket, folder_ / "app.corvane.desktop.sock");

  EXPECT_FALSE(paths(std::nullopt, "x").has_value());
  EXPECT_FALSE(paths("", "x").has_value());
  EXPECT_FALSE(paths("relative/dir", "x").has_value());
  EXPECT_FALSE(paths((folder_ / "missing").string(), "x").has_value());
  // Giving the group read and search access makes the folder shared, and the error says "not
  // private".
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  const auto shared = paths(folder_.string(), "x");
  ASSERT_FALSE(shared.has_value());
  EXPECT_NE(shared.error().find("not private"), std::string::npos);
}

TEST_F(RuntimeFolder, LockIsHeldByOneHolderAtATime) {
  const fs::path lock_file = folder_ / "x.lock";
  auto first = InstanceLock::try_acquire(lock_file);
  ASSERT_TRUE(first.has_value() && first->has_value());
  // A lock that is already held is not an error: try_acquire succeeds with an empty optional.
  auto second = InstanceLock::try_acquire(lock_file);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  // Resetting the first holder releases the lock, so third gets it.
  first->reset();
  auto third = InstanceLock::try_acquire(lock_file);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
}

TEST_F(RuntimeFolder, ForwardWithNobodyListeningFailsAfterItsPatience) {
  QElapsedTimer timer;
  timer.start();
  // Nothing listens at x.sock, so forward keeps trying for about its 200 ms patience before
  // failing, as the elapsed bounds check.
  const auto sent = forward(folder_ / "x.sock", {{"a"}, "/"}, std::chrono::milliseconds(200));
  ASSERT_FALSE(sent.has_value());
  EXPECT_GE(timer.elapsed(), 150);
  EXPECT_LT(timer.elapsed(), 3000);
}

// A program that listens but accepts nothing (stopped or hung) and whose backlog is full: a
// further connect would block. The launch still ends within its patience.
TEST_F(RuntimeFolder, ForwardToAStoppedProgramWithAFullBacklogEndsWithinItsPatience) {
  const fs::path socket = folder_ / "x.sock";
  runtime::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  // The backlog is one. The non-blocking connects below fill it until connect fails with EAGAIN,
  // and from then on a blocking connect would wait.
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  std::vector<runtime::UniqueFd> waiting;
  for (;;) {
    runtime::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
      ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
      break;
    }
    waiting.push_back(std::move(fd));
  }

  constexpr auto kPatience = std::chrono::milliseconds(300);
  QElapsedTimer timer;
  timer.start();
  // forward runs on another thread so the test can still end, and report a hang, after ten
  // seconds.
  auto sent = std::async(std::launch::async, [&] { return forward(socket, {{"a"}, "/"}, kPatience); });
  if (sent.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    (void)listener.close();  // lets the blocked connect go, so the test can end
    FAIL() << "the launch was still waiting after 10 s";
  }
  const auto result = sent.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the running Corvane did not answer");
  EXPECT_GE(timer.elapsed(), 250);
  EXPECT_LT(timer.elapsed(), 5000);
}

class ServerTest : public RuntimeFolder {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "corvane_tests";
    static char* argv[] = {name, nullptr};
    // QCoreApplication is created once for the suite and never deleted. argc and argv are static
    // because Qt keeps using them for the application's lifetime.
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  }

  // Runs the event loop until `done` or two seconds pass.
  template <class F>
  static void spin_until(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
};

TEST_F(ServerTest, SecondLaunchIsDeliveredAndAcknowledged) {
  const fs::path socket = folder_ / "x.sock";
  { std::ofstream(socket) << "stale"; }  // left by a program that died
  auto lock = InstanceLock::try_acquire(folder_ / "x.lock");
  ASSERT_TRUE(lock && lock->has_value());
  std::optional<Launch> received;
  SingleInstanceServer server(std::move(**lock), [&](const Launch& l) { received = l; });
  // listen replaces the stale regular file with a socket, as the stat below shows.
  ASSERT_TRUE(server.listen(socket).has_value());
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));

  const Launch launch{{"corvane", "--quick"}, "/work"};
  auto sent =
      std::async(std::launch::async, [&] { return forward(socket, launch, std::chrono::seconds(2)); });
  // forward blocks on its own thread, so the event loop must run here for the server to accept,
  // read and answer.
  spin_until([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const auto result = sent.get();
  EXPECT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(received, launch);
}

TEST_F(ServerTest, TheLockFileAndTheSocketKeepTheirStickyBit) {
  const fs::path socket = folder_ / "x.sock";
  auto lock = InstanceLock::try_acquire(folder_ / "x.lock");
  ASSERT_TRUE(lock && lock->has_value());
  SingleInstanceServer server(std::move(**lock), [](const Launch&) {});
  ASSERT_TRUE(server.listen(socket).has_value());
  for (const fs::path& file : {folder_ / "x.lock", socket}) {
    struct stat info {};
    // lstat checks the files themselves. Each must carry the sticky bit and no group or other
    // permission bits.
    ASSERT_EQ(::lstat(file.c_str(), &info), 0) << file;
    EXPECT_NE(info.st_mode & S_ISVTX, 0U) << file;
    EXPECT_EQ(info.st_mode & 077, 0U) << file;
  }
}

// The session removes the running program's lock file: the next launch takes a new lock, yet
// hands its arguments to the program that answers on the socket and leaves the socket alone.
TEST_F(ServerTest, ALaunchHandsItsArgumentsOverEvenWithTheLockFileGone) {
  const Paths p{folder_, folder_ / "x.lock", folder_ / "x.sock"};
  auto lock = InstanceLock::try_acquire(p.lock);
  ASSERT_TRUE(lock && lock->has_value());
  std::vector<Launch> received;
  SingleInstanceServer server(std::move(**lock), [&](const Launch& l) { received.push_back(l); });
  ASSERT_TRUE(server.listen(p.socket).has_value());
  // With the lock file gone, the test checks that claim still hands the launch to the server on
  // the socket.
  ASSERT_TRUE(fs::remove(p.lock));

  const Launch launch{{"corvane", "--quick"}, "/work"};
  auto claimed = std::async(std::launch::async, [&] { return claim(p, launch, std::chrono::seconds(2)); });
  spin_until([&] { return claimed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const auto result = claimed.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  // Success with an empty optional means the launch was handed over, so this process has no lock
  // to run with.
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(received, std::vector<Launch>{launch});
  struct stat info {};
  ASSERT_EQ(::lstat(p.socket.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
}

TEST_F(RuntimeFolder, ALaunchRunsTheProgramWhenNobodyAnswers) {
  const Paths p{folder_, folder_ / "x.lock", folder_ / "x.sock"};
  { std::ofstream(p.socket) << "stale"; }  // left by a program that died
  QElapsedTimer timer;
  timer.start();
  // The stale file does not answer, so claim returns a held lock well within two seconds.
  auto first = claim(p, {{"a"}, "/"}, std::chrono::seconds(5));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->has_value());
  EXPECT_LT(timer.elapsed(), 2000);
  // A second launch meets the held lock, and nobody listening, within its patience.
  const auto second = claim(p, {{"a"}, "/"}, std::chrono::milliseconds(200));
  ASSERT_FALSE(second.has_value());
}

TEST_F(ServerTest, OversizedMessageIsDroppedWithoutDelivery) {
  const fs::path socket = folder_ / "x.sock";
  auto lock = InstanceLock::try_acquire(folder_ / "x.lock");
  ASSERT_TRUE(lock && lock->has_value());
  int delivered = 0;
  SingleInstanceServer server(std::move(**lock), [&](const Launch&) { ++delivered; });
  ASSERT_TRUE(server.listen(socket).has_value());

  QLocalSocket client;
  client.connectToServer(QString::fromStdString(socket.string()));
  spin_until([&] { return client.state() == QLocalSocket::ConnectedState; });
  // A header followed by 1024 bytes. The server must close the connection without calling the
  // callback.
  client.write(QByteArray("\x7f\xff\xff\xff", 4) + QByteArray(1024, 'x'));
  client.flush();
  spin_until([&] { return client.state() == QLocalSocket::UnconnectedState; });
  EXPECT_EQ(client.state(), QLocalSocket::UnconnectedState);
  EXPECT_EQ(delivered, 0);
}

TEST_F(ServerTest, ClosingTheServerRemovesTheSocket) {
  const fs::path socket = folder_ / "x.sock";
  {
    auto lock = InstanceLock::try_acquire(folder_ / "x.lock");
    ASSERT_TRUE(lock && lock->has_value());
    SingleInstanceServer server(std::move(**lock), [](const Launch&) {});
    ASSERT_TRUE(server.listen(socket).has_value());
    EXPECT_TRUE(fs::exists(socket));
  }
  // Destroying the server removes the socket and releases the lock it was given, so the lock can
  // be taken again.
  EXPECT_FALSE(fs::exists(socket));
  auto again = InstanceLock::try_acquire(folder_ / "x.lock");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
}

}  // namespace
}  // namespace corvane::single_instance

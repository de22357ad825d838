#include "acquisition/tcp_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/loopback.h"

namespace orvik {
namespace {

using test::Listener;

TEST(TcpConnection, HostTextFollowsTheNameRule) {
  EXPECT_EQ(ResolveHostText("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(ResolveHostText("localhost"), "127.0.0.1");
  EXPECT_EQ(ResolveHostText("no-such-host.invalid"), "");
  EXPECT_EQ(ResolveHostText("10.1.2.3x"), "10.1.2.3x") << "not starting with a letter: taken as it stands";
}

TEST(TcpConnection, ReceivesUntilTheEndThenConnectsAgain) {
  Listener listener;
  TcpConnection conn;
  ASSERT_TRUE(conn.Connect("127.0.0.1", listener.Port())) << conn.FailureCause();
  const int peer = listener.Accept();
  ASSERT_GE(peer, 0);
  const std::string sent = "$+01.23,0*C9\r\n$-12.5";
  ASSERT_EQ(::send(peer, sent.data(), sent.size(), 0), static_cast<ssize_t>(sent.size()));
  ::close(peer);
  std::string received;
  char buffer[64];
  for (std::size_t n = 0; (n = conn.Receive(buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  EXPECT_EQ(received, sent);

  ASSERT_TRUE(conn.Connect("127.0.0.1", listener.Port())) << "a new connection on the same object";
  const int second = listener.Accept();
  ASSERT_GE(second, 0);
  ASSERT_EQ(::send(second, "$", 1, 0), 1);
  EXPECT_EQ(conn.Receive(buffer, sizeof buffer), 1U);
  ::close(second);
}

TEST(TcpConnection, RefusedAndBadAddressesFail) {
  Listener listener;
  const std::uint16_t port = listener.Port();
  listener.Close();
  TcpConnection refused;
  EXPECT_FALSE(refused.Connect("127.0.0.1", port));
  EXPECT_FALSE(refused.FailureCause().empty());
  TcpConnection unresolved;
  EXPECT_FALSE(unresolved.Connect("", port));
  EXPECT_NE(unresolved.FailureCause().find("resolved"), std::string::npos);
}

TEST(TcpConnection, CloseFromAnotherThreadEndsABlockedReceive) {
  Listener listener;
  TcpConnection conn;
  ASSERT_TRUE(conn.Connect("127.0.0.1", listener.Port()));
  const int peer = listener.Accept();  // stays silent
  auto receiving = std::async(std::launch::async, [&] {
    char buffer[14];
    return conn.Receive(buffer, sizeof buffer);
  });
  EXPECT_EQ(receiving.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  conn.Close();
  conn.Close();  // twice does no harm
  ASSERT_EQ(receiving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(receiving.get(), 0U);
  EXPECT_TRUE(conn.IsClosed());
  ::close(peer);
}

}  // namespace
}  // namespace orvik

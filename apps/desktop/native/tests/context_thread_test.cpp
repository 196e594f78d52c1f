/*
 * Checks build_on_own_thread in three ways. A builder that succeeds runs on a separate thread
 * whose stack is at least kContextStackSize. An exception thrown by the builder becomes an error
 * with exit status 101 and a one-line message. A thread that cannot be created gives status 1,
 * with a message that begins by naming the 8MiB stack.
 */
#include "corvane/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

#include "test_assets.hpp"

namespace corvane {
namespace {

TEST(ContextThreadTest, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto built = build_on_own_thread([&] {
    pthread_attr_t attr;
    // pthread_getattr_np reads the attributes of the thread running the builder, so the size
    // recorded is the size of the thread build_on_own_thread made.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return context::build_context(test::table());
  });
  ASSERT_TRUE(built.has_value());
  EXPECT_GE(stack, kContextStackSize);
  EXPECT_EQ(built->window("main")->label, "main");
}

TEST(ContextThreadTest, PanicEndsWithStatus101AndOneLine) {
  auto built = build_on_own_thread([]() -> context::AppContext { throw std::runtime_error("no page"); });
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().exit_status, 101);
  EXPECT_EQ(built.error().message, "the generated context panicked during creation: no page");
}

TEST(ContextThreadTest, ThreadThatCannotBeCreatedNamesTheFailure) {
  // A stack below the system's minimum is refused when the thread is set up.
  auto built = build_on_own_thread([] { return context::build_context(test::table()); }, 1);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().exit_status, 1);
  EXPECT_TRUE(built.error().message.starts_with("unable to create thread with 8MiB stack: "))
      << built.error().message;
}

}  // namespace
}  // namespace corvane

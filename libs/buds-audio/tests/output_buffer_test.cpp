/*
 * Tests the growable text buffer the shim writes its JSON into. Its C allocator is swapped for
 * counting hooks so the tests can fail a realloc or the first malloc and see which blocks are
 * freed. The tests cover the growth rule, the state after a failed allocation and JSON string
 * escaping.
 */
#include "output_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using buds_audio::shim::OutputBuffer;

// Counts what passes through the C allocator; a realloc fails once the budget is spent.
struct Ledger {
  int reallocs_allowed = 1000;
  std::vector<void*> freed;
};
// Global because the hooks are plain function pointers with no context. The fixture's SetUp resets
// it before each test.
Ledger ledger;

void* counting_malloc(std::size_t size) { return std::malloc(size); }
void* counting_realloc(void* block, std::size_t size) {
  // The post-decrement means a budget of 0 refuses the very first realloc.
  if (ledger.reallocs_allowed-- <= 0) return nullptr;
  return std::realloc(block, size);
}
void counting_free(void* block) {
  ledger.freed.push_back(block);
  std::free(block);
}
void* failing_malloc(std::size_t) { return nullptr; }

constexpr OutputBuffer::Allocator counting{&counting_malloc, &counting_realloc, &counting_free};

class OutputBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { ledger = {}; }
};

TEST_F(OutputBufferTest, GrowsToTwiceCapacityPlusAppendPlusTwo) {
  OutputBuffer out(counting);
  // Capacity counts the terminating zero, so a 1024-byte block holds at most 1023 bytes of text.
  EXPECT_EQ(out.capacity(), 1024u);
  const std::string block(1023, 'x');
  out.append(block.data(), block.size());
  EXPECT_EQ(out.capacity(), 1024u);  // 1023 bytes and the zero fit exactly
  out.append("y", 1);
  // 1024 bytes of text plus the zero need 1025, which exceeds 1024, so the buffer grows to 2 ×
  // (1024 + 1) + 2 = 2052.
  EXPECT_EQ(out.capacity(), 2u * (1024 + 1) + 2);
  EXPECT_EQ(out.size(), 1024u);
  EXPECT_EQ(std::string(out.text()), block + "y");
  // release hands the block to the caller. The counting hooks allocate with std::malloc, so
  // std::free is the matching release.
  char* text = out.release();
  ASSERT_NE(text, nullptr);
  std::free(text);
}

TEST_F(OutputBufferTest, FreesTheOldBlockWhenItCannotGrow) {
  OutputBuffer out(counting);
  const std::string block(1024, 'x');
  const void* old_block = out.text();
  ledger.reallocs_allowed = 0;
  // 1024 bytes plus the zero need a realloc, which is refused. The old block must then be freed
  // exactly once through the allocator's free.
  out.append(block.data(), block.size());
  EXPECT_FALSE(out.ok());
  ASSERT_EQ(ledger.freed.size(), 1u);
  EXPECT_EQ(ledger.freed[0], old_block);
  out.append("more");  // nothing happens once the text is lost
  EXPECT_EQ(out.release(), nullptr);
}

TEST_F(OutputBufferTest, FailedFirstAllocationGivesNoText) {
  // When the first malloc fails there is never a block, so free must not be called at all.
  OutputBuffer out({&failing_malloc, &counting_realloc, &counting_free});
  EXPECT_FALSE(out.ok());
  out.append("[");
  EXPECT_EQ(out.release(), nullptr);
  EXPECT_TRUE(ledger.freed.empty());
}

TEST_F(OutputBufferTest, EscapesAsJsonStringContent) {
  OutputBuffer out;
  out.append_escaped("a\"b\\c\nd\x01\x1f\x7f/\xC3\xA9");
  EXPECT_EQ(std::string(out.text()), "a\\\"b\\\\c\\u000ad\\u0001\\u001f\x7f/\xC3\xA9");
  std::free(out.release());
}

}  // namespace

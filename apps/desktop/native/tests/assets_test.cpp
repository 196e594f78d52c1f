/*
 * Tests the embedded asset table, the Brotli decoding of stored files, the choice of media type by
 * extension, and the SchemeHandler that answers page requests from a context. The table tests use
 * test::table() directly. SchemeTest builds one context per test from that table and hands it to a
 * handler, whose answer(path) returns the body and media type that Qt will serve. The policy meta
 * element from the context is injected into the page document only.
 */
#include "corvane/assets.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <array>
#include <cstdlib>

#include "corvane/scheme.hpp"
#include "test_assets.hpp"

namespace corvane {
namespace {

// find matches exact stored paths only, so "/index.htm" and "/settings" miss. find_or_page returns
// the page document for any miss, including the root, the empty path and a parent-relative path.
TEST(AssetsTest, LooksUpExactPathsAndFallsBackToThePage) {
  const assets::AssetTable table = test::table();
  ASSERT_NE(table.find("/assets/index-abc.js"), nullptr);
  EXPECT_EQ(table.find("/settings"), nullptr);
  EXPECT_EQ(table.find("/index.htm"), nullptr);
  for (const std::string_view path : {"/settings", "/", "", "/assets/", "/index.html", "../index.html"}) {
    const assets::Asset* asset = table.find_or_page(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->path, "/index.html") << path;
  }
  // With no page in the table, the fallback has nothing to return and yields nullptr.
  EXPECT_EQ(assets::AssetTable({}, {}).find_or_page("/x"), nullptr);
}

// decode succeeds only when the decompressed length equals the recorded size exactly. One byte
// short or one byte over both fail, as do a corrupted byte and a truncated stream.
TEST(AssetsTest, DecodesToTheRecordedSizeOnly) {
  EXPECT_EQ(assets::decode(test::kPageBrotli, test::kPage.size()), std::string(test::kPage));
  EXPECT_FALSE(assets::decode(test::kPageBrotli, test::kPage.size() - 1).has_value());
  EXPECT_FALSE(assets::decode(test::kPageBrotli, test::kPage.size() + 1).has_value());
  auto damaged = test::kPageBrotli;
  damaged[10] ^= 0xff;
  EXPECT_FALSE(assets::decode(damaged, test::kPage.size()).has_value());
  const std::array<std::uint8_t, 5> truncated{0x1b, 0x60, 0x00, 0xa8, 0x8c};
  EXPECT_FALSE(assets::decode(truncated, test::kPage.size()).has_value());
}

TEST(AssetsTest, MediaTypesFollowTheExtension) {
  struct Case {
    std::string_view path, type;
  };
  // The type comes from the extension of the last path segment only, so a dot in a directory name
  // ("/dir.v2/file") gives the octet-stream default.
  for (const Case& c : std::array<Case, 7>{{{"/index.html", "text/html"},
                                            {"/assets/index-D2mCByM_.js", "text/javascript"},
                                            {"/assets/index-SGb0JpL1.css", "text/css"},
                                            {"/icon.svg", "image/svg+xml"},
                                            {"/font.woff2", "font/woff2"},
                                            {"/noextension", "application/octet-stream"},
                                            {"/dir.v2/file", "application/octet-stream"}}}) {
    EXPECT_EQ(assets::media_type(c.path), c.type) << c.path;
  }
}

class SchemeTest : public ::testing::Test {
 protected:
  // The argument storage is static because QCoreApplication keeps references to argc and argv for
  // its whole lifetime. The instance check reuses an application that another suite already
  // created.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "corvane_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) app_ = new QCoreApplication(argc, argv);
  }
  static inline QCoreApplication* app_ = nullptr;
  // context_ is declared before handler_, so it is built first and already exists when the handler
  // is given a reference to it.
  context::AppContext context_ = context::build_context(test::table());
  SchemeHandler handler_{context_, runtime::Logger(), nullptr};
};

// Every path that falls back to the page gets the same document, with the policy meta first in
// head. Its script-src carries the test table's hash, and the charset is added to the media type.
TEST_F(SchemeTest, PageDocumentCarriesThePolicyFirstInHead) {
  for (const std::string_view path : {"/index.html", "/settings", "/"}) {
    const auto reply = handler_.answer(path);
    ASSERT_TRUE(reply.has_value()) << path;
    EXPECT_EQ(reply->media_type, "text/html;charset=utf-8");
    const std::string body = reply->body.toStdString();
    EXPECT_TRUE(body.starts_with(
        "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" "
        "content=\"default-src &apos;self&apos;; script-src &apos;self&apos; &apos;sha256-test&apos;; "))
        << body;
    EXPECT_NE(body.find("<title>Corvane</title>"), std::string::npos);
  }
}

// Files other than the page come back byte for byte as stored, with a charset added to the text
// type.
TEST_F(SchemeTest, OtherFilesAreServedAsStored) {
  const auto reply = handler_.answer("/assets/index-abc.js");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->media_type, "text/javascript;charset=utf-8");
  EXPECT_EQ(reply->body.toStdString(), test::kScript);
}

// The web channel script is served at a fixed path. The test only checks that its body mentions
// QWebChannel.
TEST_F(SchemeTest, ServesTheWebChannelScript) {
  const auto reply = handler_.answer("/qwebchannel.js");
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(reply->body.indexOf("QWebChannel"), -1);
}

}  // namespace
}  // namespace corvane

/*
 * Checks the fixed application context against literal expectations: the two window
 * configurations, the identity, version and assets that build_context embeds, the
 * Content-Security-Policy text, and where with_policy_meta puts the policy element in a page
 * document. It also covers the strict version parser and the generated default window icon. Each
 * test calls free functions or builds a fresh context, so no state passes between tests.
 */
#include "corvane/app_context.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace corvane::context {
namespace {

// The labels are asserted before any other field, so a reordered list stops the test rather than
// comparing one window's sizes against the other's. The quick window has no minimum size at all,
// not merely an equal one.
TEST(AppContextTest, WindowsAreMainThenQuickWithTheirSizes) {
  const auto windows = window_configs();
  ASSERT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[0].title, "Corvane");
  EXPECT_EQ(windows[0].inner, (Size{760, 600}));
  EXPECT_EQ(windows[0].min_inner, (Size{380, 460}));
  EXPECT_TRUE(windows[0].resizable);
  EXPECT_TRUE(windows[0].decorations);
  EXPECT_TRUE(windows[0].centred);
  ASSERT_EQ(windows[1].label, "quick");
  EXPECT_EQ(windows[1].inner, (Size{340, 356}));
  EXPECT_FALSE(windows[1].min_inner.has_value());
  EXPECT_FALSE(windows[1].resizable);
  EXPECT_FALSE(windows[1].decorations);
  EXPECT_TRUE(windows[1].transparent);
  EXPECT_TRUE(windows[1].always_on_top);
  EXPECT_TRUE(windows[1].skip_taskbar);
}

TEST(AppContextTest, EmbeddedBuildHasAPageDocumentAndTheIdentity) {
  const AppContext context = build_context();
  EXPECT_EQ(context.identity().product_name, "Corvane");
  EXPECT_EQ(context.identity().version, "0.1.0");
  EXPECT_EQ(context.identity().identifier, "app.corvane.desktop");
  EXPECT_EQ(context.package_info().version, (SemanticVersion{0, 1, 0}));
  ASSERT_NE(context.assets().find("/index.html"), nullptr);
  ASSERT_NE(context.window("quick"), nullptr);
  EXPECT_EQ(context.window("other"), nullptr);
  // Each hash is a quoted CSP source: one quote, "sha256-" (7 bytes), 44 base64 characters for a
  // 32-byte digest, and a closing quote, which makes 1 + 7 + 44 + 1 = 53 bytes.
  for (const std::string_view hash : context.assets().script_hashes()) {
    EXPECT_TRUE(hash.starts_with("'sha256-"));
    EXPECT_EQ(hash.size(), 53u);
  }
}

TEST(AppContextTest, BuildRefusesATableWithoutPageDocument) {
  // An empty table has no /index.html, so build_context throws instead of returning a context. The
  // void cast discards the result that the call would otherwise return.
  EXPECT_THROW((void)build_context(assets::AssetTable({}, {})), std::runtime_error);
}

// The hashes are appended after 'self' in script-src only, and the eight directives keep this
// exact order. With no hashes, script-src is just 'self' and no sha256 text appears anywhere.
TEST(AppContextTest, PolicyHasEightDirectivesInOrderWithTheScriptHashes) {
  const std::array<std::string_view, 1> hashes{"'sha256-abc='"};
  EXPECT_EQ(content_security_policy(hashes),
            "default-src 'self'; script-src 'self' 'sha256-abc='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src 'none'; object-src 'none'; base-uri 'none'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(content_security_policy({}).find("sha256"), std::string::npos);
}

TEST(AppContextTest, PolicyMetaIsTheFirstElementOfHead) {
  // The expected element ends at base-uri: the frame-ancestors directive is left out of the meta
  // form, which browsers ignore when it is delivered through a meta element.
  const std::string policy = content_security_policy({});
  // Apostrophes as entities, which the page reads back as the policy's own.
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src &apos;self&apos;; "
      "script-src &apos;self&apos;; style-src &apos;self&apos; &apos;unsafe-inline&apos;; "
      "img-src &apos;self&apos; data:; connect-src &apos;none&apos;; object-src &apos;none&apos;; "
      "base-uri &apos;none&apos;\">";
  struct Case {
    std::string document;
    std::string expected;
  };
  // The element goes right after the opening head tag, whatever its case or attributes. Text that
  // followed the tag, such as the newline, stays after the element. Without a head it goes after
  // the doctype, and without either it goes at the very start.
  const std::array<Case, 5> cases{{
      {"<!doctype html><html><head><title>x</title></head></html>",
       "<!doctype html><html><head>" + meta + "<title>x</title></head></html>"},
      {"<HTML><HEAD lang=\"en\">\n<meta charset=\"UTF-8\"></HEAD>",
       "<HTML><HEAD lang=\"en\">" + meta + "\n<meta charset=\"UTF-8\"></HEAD>"},
      // <header> is not the head.
      {"<html><header></header><head></head>", "<html><header></header><head>" + meta + "</head>"},
      {"<!DOCTYPE html><body></body>", "<!DOCTYPE html>" + meta + "<body></body>"},
      {"<p>no head</p>", meta + "<p>no head</p>"},
  }};
  // The document is streamed with a failure so a mismatch names the case that broke.
  for (const Case& c : cases) EXPECT_EQ(with_policy_meta(c.document, policy), c.expected) << c.document;
}

// Only three dot-separated decimal parts parse. An empty string, fewer or more parts, an empty
// last part, a leading zero, letters and a sign are all refused.
TEST(AppContextTest, VersionParsesOnlyPlainSemanticVersions) {
  EXPECT_EQ(parse_version("0.1.0"), (SemanticVersion{0, 1, 0}));
  EXPECT_EQ(parse_version("12.34.56"), (SemanticVersion{12, 34, 56}));
  for (const std::string_view bad : {"", "1", "1.2", "1.2.", "01.2.3", "1.2.3.4", "a.b.c", "1.-2.3"}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
}

// The 4096 bytes are 32 × 32 pixels of four bytes each.
TEST(AppContextTest, DefaultIconIsThirtyTwoSquareWithSomethingDrawn) {
  const auto icon = default_window_icon();
  EXPECT_EQ(icon.size(), 4096u);
  std::size_t opaque = 0;
  // Starting at offset 3 and stepping by 4 reads the fourth byte of every pixel. A nonzero value
  // counts that pixel as drawn.
  for (std::size_t i = 3; i < icon.size(); i += 4) opaque += icon[i] != 0 ? 1 : 0;
  // More than 50 drawn pixels means the icon is not blank, and fewer than all 1024 means it is not
  // a filled square.
  EXPECT_GT(opaque, 50u);
  EXPECT_LT(opaque, 1024u);
}

}  // namespace
}  // namespace corvane::context

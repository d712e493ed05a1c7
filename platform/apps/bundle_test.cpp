/*
 * Checks the bundle reader against tables of cases and a scratch folder. Paths of executables go
 * to both bundle_folder and bundle_above, texts go to parse_info_plist, and real files go to
 * read_info_plist and read_bundle_info: missing, a folder, a FIFO, and a regular file under and
 * over kMaxInfoPlistBytes. Each table is walked in one loop, so a new case is one more row, and
 * the streamed path or name tells which row failed.
 */
#include "platform/apps/bundle.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/apps/app_identity.h"
#include "testing/temp_dir.h"

namespace pelorin::apps {
namespace {

namespace fs = std::filesystem;

// Each row holds both expectations side by side. In every row here where the exact layout finds a
// bundle, bundle_above finds the same folder.
TEST(Bundle, FolderOfAnExecutable) {
  // `folder` by the exact layout (bundle_folder), `above` by the shell's rule
  // for its own bundle (bundle_above: any two folders between).
  struct Case {
    const char* executable;
    std::optional<fs::path> folder;
    std::optional<fs::path> above;
  };
  // Named so that rows where a rule finds no bundle stay short.
  const std::optional<fs::path> none;
  // The bundle of a helper nested inside another bundle. Both rules stop at the nearest ".app"
  // three levels up, not at the outer one.
  const fs::path nested = "/A/Pelorin.app/Contents/Resources/app/helpers/Pelorin (x).app";
  const Case cases[] = {
      {"/opt/Pelorin.app/Contents/MacOS/app", "/opt/Pelorin.app", "/opt/Pelorin.app"},
      {"/opt/Pelorin (x).app/Contents/MacOS/app.pelorin.x", "/opt/Pelorin (x).app", "/opt/Pelorin (x).app"},
      // A helper inside the shell's bundle belongs to its own, nearest bundle.
      {"/A/Pelorin.app/Contents/Resources/app/helpers/Pelorin (x).app/Contents/MacOS/x", nested, nested},
      // Other folders between count only for the shell's rule.
      {"/opt/Pelorin.app/X/Y/app", none, "/opt/Pelorin.app"},
      {"/opt/Pelorin.app/contents/MacOS/app", none, "/opt/Pelorin.app"},
      {"/A/Pelorin.app/Contents/Resources/app/helpers/Pelorin (x).app/Contents/Helpers/full", none, nested},
      {"/opt/Bare.app/Contents/Resources/tool", none, "/opt/Bare.app"},
      // Neither rule: another depth, another case, no name, a missing level.
      {"/opt/Pelorin.app/Contents/MacOS/sub/app", none, none},
      {"/opt/Pelorin.APP/Contents/MacOS/app", none, none},
      {"/opt/Pelorin/Contents/MacOS/app", none, none},
      {"/opt/.app/Contents/MacOS/app", none, none},
      {"/Contents/MacOS/app", none, none},
      {"/MacOS/app", none, none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bundle_folder(c.executable), c.folder) << c.executable;
    EXPECT_EQ(bundle_above(c.executable), c.above) << c.executable;
  }
}

// Wraps `entries` in an XML declaration, a doctype naming an external DTD, a plist element and its
// top dict. That DTD is never read, so an entity it might define stays unknown, as the
// external-DTD row shows.
std::string plist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         entries + "</dict>\n</plist>\n";
}

TEST(Bundle, InfoPlistKeys) {
  struct Case {
    const char* name;
    std::string text;
    BundleInfo want;
  };
  // The keys are written as Executable, Identifier, Name. The expected rows follow BundleInfo's
  // member order instead: identifier, name, executable.
  const std::string all =
      "  <key>CFBundleExecutable</key>\n  <string>app.pelorin.desktop</string>\n"
      "  <key>CFBundleIdentifier</key>\n  <string>app.pelorin.desktop</string>\n"
      "  <key>CFBundleName</key>\n  <string>Pelorin</string>\n";
  // Nested declarations: l0 is three characters and each next level holds ten references to the
  // one before. Expanded, l9 would be 10^9 copies, about three billion characters.
  std::string billion_laughs = "<!DOCTYPE plist [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    std::string prev = "&l" + std::to_string(i - 1) + ";";
    std::string ten;
    for (int k = 0; k < 10; ++k) ten += prev;
    billion_laughs += "<!ENTITY l" + std::to_string(i) + " \"" + ten + "\">";
  }
  billion_laughs += "]><plist><dict><key>CFBundleName</key><string>&l9;</string></dict></plist>";
  // One 10,000-character entity referenced 1,000 times would make a 10,000,000-character
  // identifier.
  std::string many_uses;
  for (int i = 0; i < 1000; ++i) many_uses += "&x;";
  const std::string one_entity_many_uses = "<!DOCTYPE plist [<!ENTITY x \"" + std::string(10000, 'i') +
                                           "\">]><plist><dict><key>CFBundleIdentifier</key><string>" + many_uses +
                                           "</string></dict></plist>";
  // The value is appended right after the key with nothing between, so a row can put a newline or
  // a non-string element there.
  const auto exe = [](const std::string& value) { return plist("<key>CFBundleExecutable</key>" + value); };
  // In the capped-identifier row, 254 'i's and a two-byte é make 256 bytes. Cutting at 255 bytes
  // would split the é, so only the 254 'i's remain.
  const Case cases[] = {
      {"the build's layout", plist(all), {"app.pelorin.desktop", "Pelorin", "app.pelorin.desktop"}},
      {"predefined entities, character references and comments",
       plist("<!-- <key>CFBundleName</key><string>no</string> -->"
             "<key>CFBundleName</key><!-- x --><string>Pelorin &amp; &lt;co&gt; &#x41;&#66;</string>"),
       {std::nullopt, "Pelorin & <co> AB", std::nullopt}},
      {"missing keys", plist("<key>CFBundlePackageType</key><string>APPL</string>"), {}},
      {"empty values", plist("<key>CFBundleIdentifier</key><string></string><key>CFBundleName</key><string/>"), {}},
      {"a value that is not the key's string",
       plist("<key>CFBundleIdentifier</key><true/><string>app.pelorin.x</string>"
             "<key>CFBundleName</key><integer>3</integer>"),
       {}},
      {"keys of a nested dictionary", plist("<key>Inner</key><dict>" + all + "</dict>"), {}},
      {"the first of a repeated key",
       plist("<key>CFBundleName</key><string>one</string><key>CFBundleName</key><string>two</string>"),
       {std::nullopt, "one", std::nullopt}},
      {"a long name is capped",
       plist("<key>CFBundleName</key><string>" + std::string(1 << 20, 'n') + "</string>"),
       {std::nullopt, std::string(kMaxNameCharacters, 'n'), std::nullopt}},
      {"a long identifier is capped in bytes, at a code point",
       plist("<key>CFBundleIdentifier</key><string>" + std::string(kMaxIdentifierBytes - 1, 'i') + "\u00e9</string>"),
       {std::string(kMaxIdentifierBytes - 1, 'i'), std::nullopt, std::nullopt}},
      // A property list has no entities: a document that declares or uses one
      // (but the five predefined) is not one.
      {"an external entity",
       "<!DOCTYPE plist [<!ENTITY x SYSTEM \"/etc/passwd\">]><plist><dict>"
       "<key>CFBundleName</key><string>&x;</string></dict></plist>",
       {}},
      {"entities that expand a billion times", billion_laughs, {}},
      {"one entity used many times", one_entity_many_uses, {}},
      {"an entity naming a key",
       "<!DOCTYPE plist [<!ENTITY k \"CFBundleName\">]><plist><dict><key>&k;</key><string>n</string></dict></plist>",
       {}},
      {"an entity declared, never used",
       "<!DOCTYPE plist [<!ENTITY x \"x\">]><plist><dict><key>CFBundleName</key><string>n</string></dict></plist>",
       {}},
      {"an unparsed entity",
       "<!DOCTYPE plist [<!NOTATION n SYSTEM \"n\"><!ENTITY x SYSTEM \"x\" NDATA n>]><plist><dict>"
       "<key>CFBundleName</key><string>n</string></dict></plist>",
       {}},
      {"a parameter entity",
       "<!DOCTYPE plist [<!ENTITY % p \"\">]><plist><dict><key>CFBundleName</key><string>n</string></dict></plist>",
       {}},
      {"a reference to an entity of the external DTD (never read)",
       plist("<key>CFBundleName</key><string>a&x;</string>"),
       {}},
      {"not XML", "not xml <key>CFBundleIdentifier</key><string>app.pelorin.x</string>", {}},
      {"unterminated", plist(all).substr(0, plist(all).size() - 20), {}},
      {"no property list around the keys", "<key>CFBundleIdentifier</key><string>app.pelorin.x</string>", {}},
      {"empty", "", {}},
      {"executable: trailing newlines dropped", exe("\n<string>x\n\n</string>"), {std::nullopt, std::nullopt, "x"}},
      {"executable: a path", exe("<string>a/b</string>"), {}},
      {"executable: .", exe("<string>.</string>"), {}},
      {"executable: ..", exe("<string>..</string>"), {}},
      {"executable: empty", exe("<string></string>"), {}},
      {"executable: only newlines", exe("<string>\n\n</string>"), {}},
      {"executable: not a string", exe("<integer>3</integer>"), {}},
      {"executable: the longest file name",
       exe("<string>" + std::string(255, 'x') + "</string>"),
       {std::nullopt, std::nullopt, std::string(255, 'x')}},
      {"executable: longer than a file name", exe("<string>" + std::string(256, 'x') + "</string>"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_info_plist(c.text), c.want) << c.name;
}

// Info.plist is read without waiting on a FIFO or reading a huge file.
TEST(Bundle, ReadsInfoPlistOnlyAsABoundedRegularFile) {
  // The scratch folder starts empty, so neither the bundle nor its Info.plist exists at the first
  // read.
  test_support::TempDir dir;
  fs::path bundle = dir.path() / "Pelorin.app";
  fs::path file = info_plist_path(bundle);
  EXPECT_EQ(file, bundle / "Contents/Info.plist");
  EXPECT_EQ(read_bundle_info(bundle), BundleInfo{}) << "missing";

  // This makes the Info.plist path itself a folder, which is not a regular file.
  fs::create_directories(file);
  EXPECT_EQ(read_bundle_info(bundle), BundleInfo{}) << "a folder";
  fs::remove(file);
  // With no writer, a blocking open would never return, so reaching the next line at all shows the
  // read did not wait.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);  // nobody ever writes to it
  EXPECT_EQ(read_info_plist(file), std::nullopt);
  EXPECT_EQ(read_bundle_info(bundle), BundleInfo{}) << "FIFO";
  fs::remove(file);

  const std::string text = plist("<key>CFBundleIdentifier</key><string>app.pelorin.x</string>");
  // The temporary stream is flushed and closed at the end of this statement, before the reads
  // below.
  std::ofstream(file) << text;
  EXPECT_EQ(read_info_plist(file), text);
  // The parentheses keep the braced initializer's commas from splitting the macro's arguments.
  EXPECT_EQ(read_bundle_info(bundle), (BundleInfo{"app.pelorin.x", std::nullopt, std::nullopt}));
  // The file grows to 1,048,577 bytes, one past the limit. Its start is still the valid text, so
  // the empty result comes from the size alone.
  fs::resize_file(file, kMaxInfoPlistBytes + 1);  // the same text, then zeros
  EXPECT_EQ(read_bundle_info(bundle), BundleInfo{}) << "too long";
}

}  // namespace
}  // namespace pelorin::apps

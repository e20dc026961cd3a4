// Release notes to styled lines: each block and inline form, the limits of bytes and
// elements, and the cleaning and cutting of short texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update/release_notes.h"

namespace update {
namespace {

// "H:Fixes|S|B:one": one letter a style (P paragraph, B bullet, H heading, S spacer).
std::string Shape(const std::vector<ui::StyledLine>& lines) {
  // Text is not escaped, so a table row's own " | " appears beside the bare '|' between elements:
  // "P:A | B|P:1 | 2" is two elements.
  std::string out;
  for (const ui::StyledLine& line : lines) {
    if (!out.empty()) out += '|';
    // The letters stand in the order of the style numbers 0 to 3, and the test of the range keeps
    // the index inside the literal.
    out += "PBHS"[line.style < 4 ? line.style : 0];
    // A spacer shows as a bare S because it carries no text.
    if (line.style != 3) out += ":" + line.text;
  }
  return out;
}

std::string Repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Walks from lead byte to lead byte and checks that the right number of continuation bytes
// follows. That is what a cut in the middle of a character would break.
bool ValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Plain char may be signed; without the conversion a byte such as 0xE2 could be negative and
    // the shifts below would not match.
    const unsigned char c = s[i];
    // The shifts leave only the marker bits of the lead byte: 0xE2 >> 4 is 14, so three bytes. A
    // continuation byte or 0xFF matches none and gives 0, which is refused.
    const std::size_t n = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
    // Must come before the inner loop, which would otherwise read past the end when the last
    // character is cut short.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// One markdown text and the shape it must give, written in the notation of Shape().
struct NotesCase {
  const char* what;
  std::string markdown;
  const char* shape;
};

// Runs the cases under limits that none of them reaches, so a result marked as cut is itself a
// failure. The markdown is printed because a failure is reported at this shared line, not at the
// case.
void ExpectShapes(const std::vector<NotesCase>& cases) {
  for (const NotesCase& c : cases) {
    const ReleaseNotes notes = ParseReleaseNotes(c.markdown, 6000, 150);
    EXPECT_EQ(Shape(notes.lines), c.shape) << c.what << ": " << c.markdown;
    EXPECT_FALSE(notes.cut) << c.what;
  }
}

// The meaning of a line often depends on the one before. "- - -" turns an open paragraph into a
// heading, but after a gap or a bullet it is a break, which gives a spacer; a gap and a break
// together still give one. Fences close on a run of the same character at least as long as the
// opening one: after "~~~~", both "~~~" and "```" stay code and "~~~~~" closes. Each code line
// that isn't blank becomes its own paragraph.
TEST(ReleaseNotes, BlocksBecomeHeadingsItemsAndParagraphs) {
  ExpectShapes({
      {"a closing run of #", "## Title ##", "H:Title"},
      {"six #", "###### Six", "H:Six"},
      {"seven #", "####### seven", "P:####### seven"},
      {"# then a word", "#word", "P:#word"},
      {"a last word ending in #", "## Learn C#", "H:Learn C"},
      {"# alone", "#", ""},
      {"a tab after #", "#\tTabbed", "H:Tabbed"},
      {"= underline", "Release\n===", "H:Release"},
      {"- underline", "Release\n  ---", "H:Release"},
      {"- underline under a bullet is a break", "- item\n---\nnext", "B:item|S|P:next"},
      {"= underline after a gap is a break", "text\n\n===\nmore", "P:text|S|P:more"},
      {"breaks", "a\n***\nb\n___\nc\n\n- - -\nd", "P:a|S|P:b|S|P:c|S|P:d"},
      {"- - - under a paragraph is an underline", "c\n- - -\nd", "H:c|P:d"},
      {"two - are text", "--", "P:--"},
      {"task boxes", "- [x] done\n- [ ] todo\n* [X] also\n- [y] kept",
       "B:done|B:todo|B:also|B:[y] kept"},
      {"+ starts an item", "+ plus", "B:plus"},
      {"a tab after the marker", "-\ttabbed", "B:tabbed"},
      {"- alone is text", "-", "P:-"},
      {"ordered items", "1) first\n12. twelve\n123456789. nine",
       "P:1. first|P:12. twelve|P:123456789. nine"},
      {"ten digits are text", "1234567890. ten", "P:1234567890. ten"},
      {"a digit without a blank", "1.5 is a number", "P:1.5 is a number"},
      {"lines join", "one\ntwo\n  three", "P:one two three"},
      {"a bullet takes the next line", "- item\ncontinued", "B:item continued"},
      {"an ordered item takes the next line", "1. first\nmore", "P:1. first more"},
      {"a heading takes none", "# Head\ntext\nmore", "H:Head|P:text more"},
      {"blank lines give one spacer", "a\n\n\n\nb", "P:a|S|P:b"},
      {"none before the first element", "\n\n  \nfirst", "P:first"},
      {"quotes flatten", "> quoted\n> > deeper\n>\n> # Head", "P:quoted deeper|S|H:Head"},
      {"a table", "| A | B |\n|---|:-:|\n| 1 | 2 |", "P:A | B|P:1 | 2"},
      {"a table's cells", "| **x** | \\| y | | z", "P:x | | y | z"},
      {"reference definitions", "[ref]: https://example.com\n[a [b]]: x\ntext", "P:text"},
      {"too short for a reference", "[]: x", "P:[]: x"},
      {"a fence", "```sh\n  code   line\n\n\tx\n```\nafter", "P:code line|P:x|P:after"},
      {"a fence after a gap", "text\n\n~~~\ncode\n~~~", "P:text|S|P:code"},
      {"a shorter run stays code", "~~~~\ncode\n~~~\n```\n~~~~~\n# after",
       "P:code|P:~~~|P:```|H:after"},
      {"an unclosed fence", "```\na\n# not a heading", "P:a|P:# not a heading"},
      {"an indented fence is text", "    ```\n\t~~~", "P:``` ~~~"},
      {"a comment", "a <!-- hidden\n# not this\n--> b", "P:a b"},
      {"Windows line ends", "# H\r\n\r\n- one\r\n- two\r", "H:H|S|B:one|B:two"},
      {"lone carriage returns", "a\rb\r\rc", "P:a b|S|P:c"},
      {"lines that clean to nothing", "a\n\x01\x02\nb", "P:a b"},
  });
}

// Syntax that isn't complete stays as written, so text such as "2*3*4" or "a <3 b" isn't damaged.
// Code spans need an equally long closing run and keep their markers, as in a*b*. Links are
// unwrapped three deep and the fourth stays text. A br tag gives a blank, not a new line. Entities
// for zero, a surrogate or a value above U+10FFFF are left alone, while &nbsp; merges into the
// blanks around it.
TEST(ReleaseNotes, InlineSyntaxIsRenderedToPlainText) {
  ExpectShapes({
      {"emphasis markers", "**bold** _it_ ~~gone~~ *one*", "P:bold it gone one"},
      {"kept runs", "snake_case, a * b, ~one~, 2*3*4", "P:snake_case, a * b, ~one~, 2*3*4"},
      {"a link", "see [the notes](https://x/y) now", "P:see the notes now"},
      {"an image", "![logo](logo.png) and ![alt][ref]", "P:logo and alt"},
      {"not a link", "[a] (b) and [c]", "P:[a] (b) and [c]"},
      {"links to depth 3, then text", "[a [b [c [d [e](u)](u)](u)](u)](u)", "P:a b c d [e](u)"},
      {"entities", "&amp; &lt; &gt; &quot; &apos; &nbsp; &mdash; &ndash; &hellip; &copy;",
       "P:& < > \" ' \xE2\x80\x94 \xE2\x80\x93 ... \xC2\xA9"},
      {"numeric entities", "&#65;&#x42;&#X43;&#128512;", "P:ABC\xF0\x9F\x98\x80"},
      {"entities kept as written", "&bogus; &AMP; &#0; &#xD800; &#x110000; &#1234567; &amp",
       "P:&bogus; &AMP; &#0; &#xD800; &#x110000; &#1234567; &amp"},
      {"an entity name too long", "&abcdefghijk; &hellip;", "P:&abcdefghijk; ..."},
      {"code spans", "`a*b*` `` a ` b `` `unclosed", "P:a*b* a ` b `unclosed"},
      {"a run of another length doesn't close", "``x` y", "P:``x` y"},
      {"escapes", "\\*not\\* \\q \\\\", "P:*not* \\q \\"},
      {"an autolink", "<https://example.com/a_b> <http://x>", "P:https://example.com/a_b http://x"},
      {"tags", "<b>bold</b> <a href=\"x\">link</a> <img src=x/>", "P:bold link"},
      {"br", "one<br>two<BR/>three</br>four", "P:one two three four"},
      {"not tags", "a <3 b < c > d <> e <1a>", "P:a <3 b < c > d <> e <1a>"},
      {"direction and control characters",
       "a\xE2\x80\x8F"
       "b\x7F"
       "c\xE2\x81\xA6"
       "d\xC2\x85"
       "e",
       "P:abcde"},
      {"invalid UTF-8 dropped by the byte",
       "a\xFF"
       "b\xC0\x80"
       "c\xE2\x82",
       "P:abc"},
  });
}

// An element and the spacer before it are accepted or refused together, so the limit can't leave a
// spacer as the last line.
TEST(ReleaseNotes, TheElementLimitRefusesAWholeParagraph) {
  std::string markdown;
  // The texts come to 470 bytes, far below 6000, so it can only be the element limit that stops
  // the parse.
  for (int i = 0; i < 80; ++i) markdown += "word" + std::to_string(i) + "\n\n";
  const ReleaseNotes notes = ParseReleaseNotes(markdown, 6000, 150);
  // 75 paragraphs and 74 spacers: the 76th would make 151 with its spacer.
  ASSERT_EQ(notes.lines.size(), 149u);
  EXPECT_TRUE(notes.cut);
  // Counting starts at word0, so the 75th paragraph is word74.
  EXPECT_EQ(notes.lines.back().text, "word74");
  EXPECT_EQ(notes.lines[1].style, 3);
  // Without gaps each element counts one.
  std::string bullets;
  // Bullets on neighbouring lines have no spacers between them, so the limit is reached exactly,
  // at 150 elements.
  for (int i = 0; i < 200; ++i) bullets += "- b\n";
  const ReleaseNotes items = ParseReleaseNotes(bullets, 6000, 150);
  EXPECT_EQ(items.lines.size(), 150u);
  EXPECT_TRUE(items.cut);
  // Exactly at the limit is not a cut.
  EXPECT_FALSE(ParseReleaseNotes(Repeat("- b\n", 150), 6000, 150).cut);
}

// The dots count towards the limit, so a cut in 6000 bytes starts at 5997. It moves back to a
// blank if one lies in the final third, and otherwise to the start of a character.
TEST(ReleaseNotes, TheByteLimitCutsAtAWordEndingInDots) {
  struct Case {
    const char* what;
    std::string markdown;
    std::string first;  // the first element's text
  };
  // The blanks stand at 9, 19 and so on, which puts the last one before 5997 at 5989.
  const std::string words = Repeat("abcdefghi ", 700);  // 7,000 bytes, a blank every 10
  // In the two-byte case 5997 falls inside a character, so the cut moves back to 5996, which is
  // 2998 characters. In the last case the blank at 2 is too far back to use: 3 bytes and 5994
  // letters fill the 5997.
  const std::vector<Case> cases = {
      // The cut starts at 5,997; the last blank before it, at 5,989, is in the final third.
      {"words", words, words.substr(0, 5989) + "..."},
      {"one long word", std::string(7000, 'x'), std::string(5997, 'x') + "..."},
      {"two-byte characters", Repeat("\xC3\xA9", 3500), Repeat("\xC3\xA9", 2998) + "..."},
      {"a blank too early", "ab " + std::string(6997, 'y'), "ab " + std::string(5994, 'y') + "..."},
  };
  for (const Case& c : cases) {
    const ReleaseNotes notes = ParseReleaseNotes(c.markdown, 6000, 150);
    ASSERT_EQ(notes.lines.size(), 1u) << c.what;
    EXPECT_TRUE(notes.cut) << c.what;
    EXPECT_EQ(notes.lines[0].text, c.first) << c.what;
    EXPECT_LE(notes.lines[0].text.size(), 6000u) << c.what;
  }
  // Lines of one paragraph count their joining blanks; with no budget left for the last one,
  // it becomes the one " ..." a cut may leave.
  const ReleaseNotes joined_lines = ParseReleaseNotes(Repeat("abcdefghi\n", 700), 6000, 150);
  ASSERT_EQ(joined_lines.lines.size(), 1u);
  // 600 lines of 9 bytes and 599 joining blanks make 5999 bytes, and the next blank makes 6000.
  // The dots then go on top, so this text is 6003 bytes long, over the limit that the cases above
  // stay within.
  EXPECT_EQ(joined_lines.lines[0].text, words.substr(0, 6000) + "...");
  EXPECT_TRUE(joined_lines.cut);
  // A later element gets what is left; the elements after a cut are not read.
  const ReleaseNotes two =
      ParseReleaseNotes("# Head\n\n" + std::string(7000, 'z') + "\n\nnever", 20, 150);
  // The budget counts the text shown, not the markdown: "Head" takes 4 of the 20 bytes and the
  // spacer none, so 16 are left for 13 letters and the dots.
  EXPECT_EQ(Shape(two.lines), "H:Head|S|P:zzzzzzzzzzzzz...");
  EXPECT_TRUE(two.cut);
  // No budget left: the one "..." a cut may leave.
  const ReleaseNotes none = ParseReleaseNotes("abcd\n\nefgh", 5, 150);
  // After "abcd" 1 byte is left, less than the dots need, and they are still written so that the
  // reader sees the cut.
  EXPECT_EQ(Shape(none.lines), "P:abcd|S|P:...");
  const ReleaseNotes joined = ParseReleaseNotes("abcd\nefgh", 5, 150);
  // Within one paragraph the joining blank uses up the fifth byte, so the dots follow it.
  EXPECT_EQ(Shape(joined.lines), "P:abcd ...");
}

TEST(ReleaseNotes, OnlyTheFirst64KiBAreRead) {
  // The limit falls inside a three-byte character: it is left out whole.
  std::string markdown = std::string(65535, 'a') + "\xE2\x82\xAC" + "tail";
  // The limit of 100000 bytes is out of reach, so the text can only be shortened by the limit on
  // reading. One byte of the 65536 is left after the letters, too little for the three-byte
  // character.
  const ReleaseNotes notes = ParseReleaseNotes(markdown, 100000, 150);
  ASSERT_EQ(notes.lines.size(), 1u);
  EXPECT_EQ(notes.lines[0].text, std::string(65535, 'a'));
}

// Text that fits comes back unchanged; otherwise the budget includes the three dots. A budget
// below 3 still gives "...", the one result that may exceed it. For "hello world foo" in 12 the
// cut starts at 9 and its final third at 6, so the blank at 5 is passed over and the word is
// split.
TEST(PlainText, CutTextStaysWithinItsBudgetAndWholeCharacters) {
  const struct {
    const char* text;
    std::size_t budget;
    const char* cut;
  } cases[] = {
      {"hello", 5, "hello"},
      {"hello", 100, "hello"},
      {"hello world", 0, "..."},
      {"hello world", 3, "..."},
      {"hello world", 4, "h..."},
      {"hello world", 8, "hello..."},
      {"hello world foo", 12, "hello wor..."},  // the blank at 5 isn't in the final third
      {"aaaaaaa bbbbbbb", 12, "aaaaaaa..."},    // the blank at 7 is
      {"aaaa   bbbbbbbb", 9, "aaaa..."},        // blanks trimmed before the dots
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6, "\xC3\xA9..."},
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 7, "\xE2\x82\xAC..."},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 7, "\xF0\x9F\x98\x80..."},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, "..."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CutText(c.text, c.budget), c.cut) << c.text << " in " << c.budget;

  // Mixes characters of one to four bytes with blanks, 23 bytes in all, so that the growing budget
  // puts the cut at the different places inside a character.
  const std::string mixed = "a\xC3\xA9 b\xE2\x82\xAC\xF0\x9F\x98\x80 cd \xC3\xA9\xE2\x82\xAC z";
  // Starts at 3 because a smaller budget is exceeded by the dots alone. It ends one above the full
  // size, so the uncut text is covered as well.
  for (std::size_t budget = 3; budget <= mixed.size() + 1; ++budget) {
    const std::string cut = CutText(mixed, budget);
    EXPECT_LE(cut.size(), budget) << budget;
    EXPECT_TRUE(ValidUtf8(cut)) << budget;
  }
}

// Runs of white space, the no-break space U+00A0 included, become one blank and vanish at the
// ends. Control characters, direction marks and invalid bytes are removed without leaving a blank,
// so "a", 0x7F, "b" gives "ab" and not "a b".
TEST(PlainText, CleaningAndNormalizing) {
  const struct {
    const char* text;
    const char* clean;
  } clean_cases[] = {
      {"  a \t\n b  ", "a b"},
      {"\xC2\xA0"
       "a\xC2\xA0\xC2\xA0"
       "b\v\f\r",
       "a b"},
      {"a\x7F\xC2\x80\xC2\x9F"
       "b\x01\x1F",
       "ab"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAE\xE2\x81\xA6\xE2\x81\xA9x", "x"},
      {"a\xE2\x80\xAF"
       "b",
       "a\xE2\x80\xAF"
       "b"},  // a narrow blank that isn't white space here
      {"a\xFF"
       "b\xED\xA0\x80"
       "c\xF4\x90\x80\x80"
       "d",
       "abcd"},
  };
  for (const auto& c : clean_cases) EXPECT_EQ(CleanText(c.text), c.clean) << c.text;
  // The length is given because the text starts with a zero byte; from the bare literal the string
  // would be empty and the check would prove nothing.
  std::string zero("\0a", 2);
  EXPECT_EQ(CleanText(zero), "a");

  // Line ends become \n, and comments go with nothing put in their place. The end of a comment is
  // searched for after its four opening characters, so "<!-->" doesn't close itself and
  // "<!-->x-->y" leaves "y". A comment that never closes takes the rest of the text, while a stray
  // "-->" stays.
  const struct {
    const char* text;
    const char* normal;
  } normal_cases[] = {
      {"a\r\nb\rc\n", "a\nb\nc\n"},  {"x<!--y-->z", "xz"}, {"a<!--b-->c<!--d\n-->e", "ace"},
      {"x<!-- unclosed\nmore", "x"}, {"<!---->", ""},      {"<!-->x-->y", "y"},
      {"a -->b", "a -->b"},
  };
  for (const auto& c : normal_cases) EXPECT_EQ(NormalizeMarkdown(c.text), c.normal) << c.text;
}

// Joins the stages tested above: the inline syntax is rendered, line breaks become blanks, and the
// result is cut to the limit with its dots included, so 200 letters in 120 give 117 and "...".
TEST(PlainText, PlainLineIsOneBoundedLine) {
  // The two cases with a limit of 10000 isolate the limit on reading, which adds no dots. With
  // 4095 letters before it, a two-byte character would end at byte 4097, so it is left out whole.
  const struct {
    std::string text;
    std::size_t limit;
    std::string line;
  } cases[] = {
      {"**Vantrel** 1.4 <b>final</b>\r\n  second line\n", 120, "Vantrel 1.4 final second line"},
      {"  v1.2.3  ", 40, "v1.2.3"},
      {"a\tb\x01"
       "c",
       40, "a bc"},
      {std::string(200, 'n'), 120, std::string(117, 'n') + "..."},
      // Only the first 4,096 bytes are read, cut before a character's first byte.
      {std::string(5000, 'a'), 10000, std::string(4096, 'a')},
      {std::string(4095, 'a') + "\xC3\xA9", 10000, std::string(4095, 'a')},
      {"", 40, ""},
  };
  // The message shows just the first 40 bytes, as some of the inputs are thousands of letters
  // long.
  for (const auto& c : cases) EXPECT_EQ(PlainLine(c.text, c.limit), c.line) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace update

// Every text velmora.exe carries, written out as the user must read it, in
// German and English: the strings and the dialogs' texts of velmora.rc, read
// from the resources the host build links (the same velmora.rc compiled by
// windres, as velmora.exe carries it), held to tests/shown_texts.txt, where
// they are written out once for this test and the Wine driver. A typo in velmora.rc fails here even
// for a text Wine never shows (the owner and permissions reasons: Wine keeps
// no registry ACLs), and a text added to velmora.rc without being written out
// there fails too.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "fake.h"
#include "platform.h"
#include "resource.h"

namespace {

// The numbers behind RT_DIALOG and RT_STRING, held as plain words so that they compare directly
// with the wType of a FakeResourceId and pass through MAKEINTRESOURCEA in ResourceData.
const WORD kDialogType = 5;
const WORD kStringType = 6;
// A LANGID holds the primary language in its low ten bits and the sublanguage above them: 0x0407
// is German (0x07) with sublanguage 1. The lookups compare the whole value, so a text filed under
// another sublanguage, or under none, counts as not written out.
const LANGID kGerman = 0x0407;
const LANGID kEnglish = 0x0409;
const DWORD kStyleSetFont = 0x40;  // DS_SETFONT: the template names its font
// The value means a group box only for a button. A static with 7 in the same bits is a black
// frame, so ReadDialog checks the class as well.
const DWORD kGroupBox = 7;  // BS_GROUPBOX, in a button's low four style bits
const WORD kButtonClass = 0x80;  // the ordinal of the class "Button"

struct StringText {
  UINT uID;
  LANGID wLanguage;
  std::string strText;  // UTF-8
};

// One control as the template stores it. It is used both for the expected table and for what
// ReadDialog finds, so the two compare field by field.
struct ControlText {
  // The template stores the id as 32 bits, and ReadDialog casts it to int, which turns 0xFFFFFFFF
  // into -1.
  int nId;  // -1 for the statics and the group box
  std::string strText;  // UTF-8
};

struct DialogText {
  int nDialog;
  LANGID wLanguage;
  std::string strCaption;
  // The test compares by index, so moving a control within velmora.rc fails even when no text
  // changes. That order is also the tab order of the dialog.
  std::vector<ControlText> controls;  // in template order
};

// The names tests/shown_texts.txt gives the strings, dialogs and controls.
struct NamedId {
  const char *szName;
  int nId;
};
#define NAMED(id) {#id, id}
const NamedId kNamedIds[] = {
    NAMED(IDS_CAPTION), NAMED(IDS_INFO), NAMED(IDS_SECURITY), NAMED(IDS_NO_ADMIN), NAMED(IDS_RUN_INCOMPLETE),
    NAMED(IDS_RUN_FAILED_SERVICES), NAMED(IDS_RUN_RESTART_REST), NAMED(IDS_RUN_NOTES),
    NAMED(IDS_NOTE_VALUES_NOT_RESTORED), NAMED(IDS_NOTE_KEYS_NOT_COPIED), NAMED(IDS_NOTE_KEYS_NOT_DELETED),
    NAMED(IDS_NOTE_LINKS_REMOVED), NAMED(IDS_NOTE_LINKS_LEFT), NAMED(IDS_STATUS_NOT_RECORDED),
    NAMED(IDS_NAME_UNREADABLE), NAMED(IDS_NOTE_LINK_NOT_FOLLOWED), NAMED(IDS_NOTE_BUDGET_REACHED),
    NAMED(IDS_NOTE_DEPTH_REACHED), NAMED(IDS_NOTE_NAME_TOO_LONG), NAMED(IDS_NOTE_UNREADABLE), NAMED(IDS_NOTE_DENIED),
    NAMED(IDS_NOTE_UNWRITABLE), NAMED(IDS_NOTE_BAD_NAME), NAMED(IDS_NOTE_OLD_COPY_KEPT), NAMED(IDS_NOTE_CHANGING),
    NAMED(IDS_ALREADY_RUNNING), NAMED(IDS_USAGE), NAMED(IDS_BAD_VERSION), NAMED(IDS_MUTEX_FAILED),
    NAMED(IDS_STORE_UNTRUSTED), NAMED(IDS_TRUST_LINK), NAMED(IDS_TRUST_PERMISSIONS), NAMED(IDS_TRUST_OWNER),
    NAMED(IDS_TRUST_UNREADABLE), NAMED(IDS_TRUST_DENIED), NAMED(IDS_STORE_UNREADABLE), NAMED(IDS_STORE_REPAIR),
    NAMED(IDD_LEVEL), NAMED(IDD_REBOOT), NAMED(IDC_SINGLE), NAMED(IDC_NETWORK), NAMED(IDC_INSECURE),
    NAMED(IDC_INFO), NAMED(IDC_SECURITY), NAMED(IDOK), NAMED(IDCANCEL), {"-1", -1},
};
#undef NAMED

// The number of a name of the table; a name it does not know fails the test.
int IdNamed(const std::string &strName)
{
  for (const NamedId &named : kNamedIds)
    if (strName == named.szName)
      return named.nId;
  ADD_FAILURE() << "tests/shown_texts.txt names an unknown id: " << strName;
  return -2;
}

LANGID LanguageNamed(const std::string &strName)
{
  if (strName != "de" && strName != "en")
    ADD_FAILURE() << "tests/shown_texts.txt names an unknown language: " << strName;
  return strName == "de" ? kGerman : kEnglish;
}

// The written-out texts of tests/shown_texts.txt (its format is described
// at its head), which the Wine driver reads too.
struct ShownTexts {
  std::vector<StringText> strings;
  std::vector<DialogText> dialogs;
};

// One entry's words (name, language, and for a dialog the control) with its text.
void AddShownEntry(const std::vector<std::string> &words, const std::string &strText, ShownTexts *pTexts)
{
  if (words.size() == 2) {
    pTexts->strings.push_back({(UINT)IdNamed(words[0]), LanguageNamed(words[1]), strText});
    return;
  }
  ASSERT_EQ(3u, words.size()) << "an entry of tests/shown_texts.txt has no name, language and control";
  int nDialog = IdNamed(words[0]);
  LANGID wLanguage = LanguageNamed(words[1]);
  if (words[2] == "caption") {
    pTexts->dialogs.push_back({nDialog, wLanguage, strText, {}});
    return;
  }
  ASSERT_FALSE(pTexts->dialogs.empty()) << "a control before its dialog's caption";
  ASSERT_EQ(nDialog, pTexts->dialogs.back().nDialog);
  ASSERT_EQ(wLanguage, pTexts->dialogs.back().wLanguage);
  pTexts->dialogs.back().controls.push_back({IdNamed(words[2]), strText});
}

std::vector<std::string> WordsOf(const std::string &strLine)
{
  std::vector<std::string> words;
  size_t ib = 2;
  while (ib <= strLine.size()) {
    size_t ibEnd = strLine.find(' ', ib);
    if (ibEnd == std::string::npos)
      ibEnd = strLine.size();
    words.push_back(strLine.substr(ib, ibEnd - ib));
    ib = ibEnd + 1;
  }
  return words;
}

const ShownTexts &Shown()
{
  static ShownTexts s_texts;
  static bool s_bRead = false;
  if (s_bRead)
    return s_texts;
  s_bRead = true;
  std::ifstream file(VELMORA_SOURCE_DIR "/tests/shown_texts.txt", std::ios::binary);
  EXPECT_TRUE(file.good()) << "tests/shown_texts.txt cannot be read";
  std::string strLine, strText;
  std::vector<std::string> words;
  bool bFirst = true;
  while (std::getline(file, strLine)) {
    if (strLine.compare(0, 2, "@ ") != 0) {
      strText += (bFirst ? "" : "\n") + strLine;
      bFirst = false;
      continue;
    }
    if (!words.empty())
      AddShownEntry(words, strText, &s_texts);
    words = WordsOf(strLine);
    strText.clear();
    bFirst = true;
  }
  if (!words.empty())
    AddShownEntry(words, strText, &s_texts);
  return s_texts;
}

// Where a template puts its items, in dialog units.
struct ItemBox {
  int nId;
  // Chooses the rule in ExpectApart: a group box may enclose controls, while two items of the same
  // sort may not meet.
  bool bGroupBox;
  // Relative to the upper left corner of the dialog's client area. The right and lower edges, x +
  // cx and y + cy, are the first units outside the item.
  int x, y, cx, cy;
};

struct DialogLayout {
  // The size of the client area, without a position, because the items are placed relative to it.
  int cx, cy;
  // Filled in step with DialogText::controls, so one index names the same control in both.
  std::vector<ItemBox> items;  // in template order
};

// Converts one UTF-16 unit at a time into one, two or three bytes, so that resource texts compare
// with the plain literals above and print readably in a failure message.
std::string Utf8(const std::u16string &str)
{
  std::string strOut;

  for (char16_t wch : str) {
    // ASCII keeps its value, which leaves blanks, line feeds and ampersands unchanged.
    if (wch < 0x80) {
      strOut += (char)wch;
    } else if (wch < 0x800) {
      // Two bytes carry eleven bits, the upper five in the first byte. For U+00E4, 0xE4 >> 6 is 3
      // and gives 0xC3, and 0xE4 & 0x3F is 0x24 and gives 0xA4.
      strOut += (char)(0xC0 | (wch >> 6));
      strOut += (char)(0x80 | (wch & 0x3F));
    } else {
      // Three bytes carry all sixteen bits, split four, six and six. U+2028 becomes 0xE2, 0x80,
      // 0xA8.
      strOut += (char)(0xE0 | (wch >> 12));
      strOut += (char)(0x80 | ((wch >> 6) & 0x3F));
      strOut += (char)(0x80 | (wch & 0x3F));
    }
  }
  return strOut;
}

// The bytes of one resource as the program finds them.
std::vector<BYTE> ResourceData(WORD wType, WORD wName, LANGID wLanguage)
{
  // The NULL module stands for the running executable, here the test program with the linked
  // resources. For strings wName is the number of a block of sixteen, not the id of a string.
  HRSRC hResource = FindResourceExA(NULL, MAKEINTRESOURCEA(wType), MAKEINTRESOURCEA(wName), wLanguage);
  const BYTE *pb;

  // An empty result is no failure by itself. The Reader then yields only zeros, so the header
  // checks in ReadDialog report it.
  if (hResource == NULL)
    return std::vector<BYTE>();
  // Resource memory belongs to the module and needs no release. The bytes are copied so that
  // callers work on a vector with a known size.
  pb = (const BYTE *)LockResource(LoadResource(NULL, hResource));
  // The size bounds everything the Reader reads. It may include padding after the last item, which
  // nobody reads, as strings and items are counted.
  return std::vector<BYTE>(pb, pb + SizeofResource(NULL, hResource));
}

// Reads the little-endian words of a resource: strings, ordinals, numbers.
struct Reader {
  // Only a reference, so the vector has to outlive the reader. The string test keeps its block in
  // a variable for that reason, and ReadDialog's reader does not outlast the call.
  const std::vector<BYTE> &data;
  // The offset of the next byte. It may run past the end of the data; Left is then false and
  // further words read as zero.
  size_t ib;

  // Left(0) still holds when the position is exactly at the end, which Terminated relies on to
  // keep a last character that was read in full.
  bool Left(size_t cb) const { return ib + cb <= data.size(); }
  // Low byte first: the bytes 34 12 give 0x1234. Beyond the end it returns zero, so a truncated
  // resource yields wrong values that the tests report, not a read outside the vector.
  WORD Word()
  {
    WORD w = Left(2) ? (WORD)(data[ib] | (data[ib + 1] << 8)) : 0;
    // Moves on even when nothing was left, so that the position shows afterwards that the data ran
    // out.
    ib += 2;
    return w;
  }
  DWORD Dword()
  {
    // The low word is read in a statement of its own because C++ leaves the order of the two
    // operands of | open. With both calls in one expression the halves could be swapped.
    DWORD dwLow = Word();
    return dwLow | ((DWORD)Word() << 16);
  }
  std::u16string Counted()  // a string of the string table: its length, then its characters
  {
    std::u16string str;
    // A count of zero gives an empty string and leaves the position on the next count, which is
    // how the string test steps over unused slots. The loop also ends when the data does, whatever
    // the count claims.
    for (WORD cch = Word(); cch > 0 && Left(2); cch--)
      str += (char16_t)Word();
    return str;
  }
  std::u16string Terminated()
  {
    std::u16string str;
    // The zero is consumed but not stored, so the position is on the field after the string.
    // Running out of data ends the string too, since Word then returns zero.
    for (WORD wch = Word(); wch != 0 && Left(0); wch = Word())
      str += (char16_t)wch;
    return str;
  }
  // A name or ordinal: 0xFFFF and a number ("#" and the number's unit), or a
  // terminated string ("" for none).
  std::u16string NameOrOrdinal()
  {
    // Both bytes are looked at before anything is consumed, because without the marker the same
    // two bytes are the first character of a string, or the lone zero of an empty one.
    if (Left(2) && data[ib] == 0xFF && data[ib + 1] == 0xFF) {
      ib += 2;
      // The ordinal becomes one character after "#": FF FF 80 00 gives "#" and U+0080, the form
      // IsButtonClass compares with. It is not written out in digits.
      return std::u16string(u"#") + (char16_t)Word();
    }
    return Terminated();
  }
  // Rounds up to the next multiple of four and leaves a multiple alone: 18 becomes 20, and 20
  // stays 20. Offsets count from the start of the resource, which is what the template's alignment
  // refers to.
  void AlignDword() { ib = (ib + 3) & ~(size_t)3; }
};

// A class given by its ordinal or by its name, which windres keeps as written.
bool IsButtonClass(const std::u16string &strClass)
{
  // Window class names ignore case, so "BUTTON" and "Button" have to mean the same class; the
  // comparison is made on a lower-case copy.
  std::string strName = Utf8(strClass);
  for (char &ch : strName)
    ch = (char)tolower((unsigned char)ch);
  // The ordinal form is compared with the unchanged string, since lowering works on the UTF-8 copy
  // only.
  return strClass == std::u16string(u"#") + (char16_t)kButtonClass || strName == "button";
}

// A DIALOGEX template: its head, menu, class, caption and font, then each
// item aligned to four bytes (help id, styles, position, id, class, text and
// the count of its creation data). The places and sizes go to *pLayout.
DialogText ReadDialog(int nDialog, LANGID wLanguage, const std::vector<BYTE> &data, std::string *pCaption,
                      DialogLayout *pLayout)
{
  // The fields have no offsets of their own after the first variable-length one, so everything has
  // to be read in template order, including what is thrown away. Skipping or swapping one read
  // shifts all that follow.
  Reader reader = {data, 0};
  DialogText dialog = {nDialog, wLanguage, "", {}};
  WORD cItems;
  DWORD dwStyle;

  // A DIALOGEX template begins with version 1 and the signature 0xFFFF, where the older DIALOG
  // format has its style. EXPECT is used because a gtest ASSERT cannot return from a function with
  // a result; reading goes on, bounded by the Reader.
  EXPECT_EQ(1, reader.Word()) << "dialog " << nDialog << " is no DIALOGEX";
  EXPECT_EQ(0xFFFF, reader.Word());
  reader.Dword();  // help id
  reader.Dword();  // extended style
  // In the extended format the style comes after the extended style, the reverse of the older one.
  // It is kept because it decides whether font fields follow the caption.
  dwStyle = reader.Dword();
  cItems = reader.Word();
  // Where the dialog appears does not matter for its layout, as the items are placed relative to
  // it.
  reader.ib += 4;  // position
  // Coordinates are signed 16-bit values. Without the cast, 0xFFFF would become 65535 instead of
  // -1, also for the items below.
  pLayout->cx = (short)reader.Word();
  pLayout->cy = (short)reader.Word();
  // Makes the result independent of what a reused layout held before.
  pLayout->items.clear();
  // The menu and class are not compared, but their length varies, so they have to be read to find
  // the caption.
  reader.NameOrOrdinal();  // menu
  reader.NameOrOrdinal();  // class
  *pCaption = Utf8(reader.Terminated());
  // Without this style bit the template holds no font fields at all, and reading them anyway would
  // eat into the first item.
  if (dwStyle & kStyleSetFont) {
    reader.ib += 6;  // size, weight, italic and character set
    reader.Terminated();
  }
  // 24 bytes are an item's fixed part: help id, extended style and style (12), four coordinates
  // (8) and the id (4). A template cut short ends the loop early, and the dialog test then sees
  // too few controls.
  for (WORD i = 0; i < cItems && reader.Left(24); i++) {
    // The texts before an item have any even length, so the padding has to be skipped here, before
    // the first field.
    reader.AlignDword();
    reader.ib += 8;  // help id and extended style
    DWORD dwItemStyle = reader.Dword();
    ItemBox box = {0, false, 0, 0, 0, 0};
    box.x = (short)reader.Word();
    box.y = (short)reader.Word();
    box.cx = (short)reader.Word();
    box.cy = (short)reader.Word();
    box.nId = (int)reader.Dword();
    // The class has to be read before the style is tested. The other way round, && would skip the
    // read for every item that is no group box, and the class would be taken for the item's text.
    box.bGroupBox = IsButtonClass(reader.NameOrOrdinal()) && (dwItemStyle & 0xF) == kGroupBox;
    // Reads the title, which follows the class directly, so this line has to stay after the one
    // above.
    dialog.controls.push_back({box.nId, Utf8(reader.NameOrOrdinal())});
    pLayout->items.push_back(box);
    reader.ib += reader.Word();
  }
  return dialog;
}

const StringText *ExpectedString(UINT uID, LANGID wLanguage)
{
  for (const StringText &expected : Shown().strings)
    if (expected.uID == uID && expected.wLanguage == wLanguage)
      return &expected;
  return NULL;
}

const DialogText *ExpectedDialog(int nDialog, LANGID wLanguage)
{
  for (const DialogText &expected : Shown().dialogs)
    if (expected.nDialog == nDialog && expected.wLanguage == wLanguage)
      return &expected;
  return NULL;
}

// One message of a message table: its ID, whether it is UTF-16 (flag 1), its text.
struct TableMessage {
  DWORD dwId;
  bool bUnicode;
  std::string strText;
};

// The entries of the IDs dwLow to dwHigh from byte ib of a message table:
// each its length, its flags and its text up to its zero.
void ReadMessages(const std::vector<BYTE> &table, size_t ib, DWORD dwLow, DWORD dwHigh, std::vector<TableMessage> *pMessages)
{
  Reader entry = {table, ib};

  for (DWORD dwId = dwLow; dwId <= dwHigh && entry.Left(4); dwId++) {
    size_t ibNext = entry.ib + entry.Word();
    TableMessage message = {dwId, entry.Word() == 1, ""};
    std::u16string strText;
    while (entry.ib < ibNext && entry.Left(2) && (table[entry.ib] | table[entry.ib + 1]) != 0)
      strText += (char16_t)entry.Word();
    message.strText = Utf8(strText);
    pMessages->push_back(message);
    entry.ib = ibNext;
  }
}

// The message table of a language, as Event Viewer finds it: type 11, name IDR_MESSAGES.
std::vector<TableMessage> MessageTable(LANGID wLanguage)
{
  const WORD kMessageTableType = 11;
  std::vector<BYTE> table = ResourceData(kMessageTableType, IDR_MESSAGES, wLanguage);
  Reader reader = {table, 0};
  std::vector<TableMessage> messages;

  for (DWORD cBlocks = reader.Dword(), iBlock = 0; iBlock < cBlocks && reader.Left(12); iBlock++) {
    DWORD dwLow = reader.Dword();
    DWORD dwHigh = reader.Dword();
    ReadMessages(table, reader.Dword(), dwLow, dwHigh, &messages);
  }
  return messages;
}

}  // namespace

TEST(ResourceTexts, EveryStringOfBothLanguagesIsWrittenOutHere)
{
  std::vector<const StringText *> seen;

  FakeReset();
  for (const FakeResourceId &id : FakeResourceIds()) {
    if (id.wType != kStringType)
      continue;
    std::vector<BYTE> block = ResourceData(id.wType, id.wName, id.wLanguage);
    Reader reader = {block, 0};
    for (UINT i = 0; i < 16; i++) {
      UINT uID = (id.wName - 1u) * 16u + i;
      std::string strText = Utf8(reader.Counted());
      const StringText *pExpected = ExpectedString(uID, id.wLanguage);
      if (strText.empty())
        continue;  // no string of this number
      SCOPED_TRACE(testing::Message() << "string " << uID << " of language 0x" << std::hex << id.wLanguage);
      ASSERT_NE(nullptr, pExpected) << "velmora.rc holds a string not written out here: " << strText;
      EXPECT_EQ(pExpected->strText, strText);
      seen.push_back(pExpected);
    }
  }
  for (const StringText &expected : Shown().strings) {
    bool bSeen = false;
    for (const StringText *pSeen : seen)
      bSeen = bSeen || pSeen == &expected;
    EXPECT_TRUE(bSeen) << "velmora.rc lacks string " << expected.uID << " of language 0x" << std::hex
                       << expected.wLanguage << ": " << expected.strText;
  }
}

// The message tables of the event source (messages.mc): one message an exit
// code, its ID that code, in UTF-16, in both languages, each saying its
// category first and ending with the block's two lines. Their whole texts,
// as FormatMessageW makes them, are written out in tests/e2e/standing_e2e.py.
TEST(ResourceTexts, EveryExitCodeHasItsMessageInBothLanguages)
{
  struct Message {
    DWORD dwId;
    const char *szCategory;
  };
  const Message kMessages[] = {{0, "good: "},     {1, "partial: "}, {2, "none: "},      {3, "differs: "},
                               {4, "other: "},    {5, "refused "},  {87, "usage: "},    {170, "busy: "},
                               {1641, "restart: "}, {3010, "restart: "}};
  const struct {
    LANGID wLanguage;
    std::string strEnd;
  } kLanguages[] = {{kGerman, "\r\n\r\nErste Zeile: %1\r\nLetzte Zeile: %2\r\n"},
                    {kEnglish, "\r\n\r\nFirst line: %1\r\nLast line: %2\r\n"}};

  FakeReset();
  for (const auto &language : kLanguages) {
    SCOPED_TRACE(testing::Message() << "language 0x" << std::hex << language.wLanguage);
    std::vector<TableMessage> messages = MessageTable(language.wLanguage);
    ASSERT_EQ(sizeof(kMessages) / sizeof(kMessages[0]), messages.size());
    for (size_t i = 0; i < messages.size(); i++) {
      const std::string &strText = messages[i].strText;
      EXPECT_EQ(kMessages[i].dwId, messages[i].dwId);
      EXPECT_TRUE(messages[i].bUnicode) << messages[i].dwId;
      EXPECT_EQ(0u, strText.find(kMessages[i].szCategory)) << strText;
      EXPECT_TRUE(strText.size() > language.strEnd.size() &&
                  strText.compare(strText.size() - language.strEnd.size(), std::string::npos, language.strEnd) == 0)
          << strText;
    }
  }
}

TEST(ResourceTexts, EveryDialogTextOfBothLanguagesIsWrittenOutHere)
{
  std::vector<const DialogText *> seen;

  FakeReset();
  for (const FakeResourceId &id : FakeResourceIds()) {
    if (id.wType != kDialogType)
      continue;
    SCOPED_TRACE(testing::Message() << "dialog " << id.wName << " of language 0x" << std::hex << id.wLanguage);
    const DialogText *pExpected = ExpectedDialog(id.wName, id.wLanguage);
    ASSERT_NE(nullptr, pExpected) << "velmora.rc holds a dialog not written out here";
    std::string strCaption;
    DialogLayout layout;
    DialogText found =
        ReadDialog(id.wName, id.wLanguage, ResourceData(id.wType, id.wName, id.wLanguage), &strCaption, &layout);
    EXPECT_EQ(pExpected->strCaption, strCaption);
    ASSERT_EQ(pExpected->controls.size(), found.controls.size());
    for (size_t i = 0; i < found.controls.size(); i++) {
      EXPECT_EQ(pExpected->controls[i].nId, found.controls[i].nId) << "control " << i;
      EXPECT_EQ(pExpected->controls[i].strText, found.controls[i].strText) << "control " << i;
    }
    seen.push_back(pExpected);
  }
  EXPECT_EQ(Shown().dialogs.size(), seen.size()) << "a dialog written out here is not in velmora.rc";
}

namespace {

// Edges may coincide. In an outer box from 0 to 100, an item at x 90 with width 10 is inside, and
// one with width 11 is not.
bool Inside(const ItemBox &inner, const ItemBox &outer)
{
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.cx <= outer.x + outer.cx &&
         inner.y + inner.cy <= outer.y + outer.cy;
}

// Touching edges do not count: an item from 0 to 10 and one starting at 10 do not overlap, since
// 10 < 10 is false. The boxes have to meet both across and down.
bool Overlap(const ItemBox &a, const ItemBox &b)
{
  return a.x < b.x + b.cx && b.x < a.x + a.cx && a.y < b.y + b.cy && b.y < a.y + a.cy;
}

// One pair of a dialog's items: two controls side by side never share a
// pixel, and a control that meets a group box lies wholly inside it.
void ExpectApart(const ItemBox &a, const ItemBox &b, size_t i, size_t j)
{
  // Equal flags mean two controls or two group boxes, and neither pair may overlap.
  if (a.bGroupBox == b.bGroupBox) {
    EXPECT_FALSE(Overlap(a, b)) << "items " << i << " and " << j << " overlap";
    return;
  }
  // Sorts the pair, so callers may pass the group box first or second.
  const ItemBox &group = a.bGroupBox ? a : b;
  const ItemBox &inner = a.bGroupBox ? b : a;
  // Wholly apart or wholly inside both pass. A control that surrounds the group box fails as well,
  // because it overlaps without being inside.
  EXPECT_TRUE(!Overlap(inner, group) || Inside(inner, group))
      << "items " << i << " and " << j << ": a control sticks out of its group box";
}

}  // namespace

// A control widened for its text stays within its dialog and its group box
// and covers no other.
TEST(ResourceLayout, EveryControlLiesWithinItsDialogAndCoversNoOther)
{
  FakeReset();
  // Counts the dialogs checked, so that an enumeration that finds none cannot pass the test.
  int cDialogs = 0;
  for (const FakeResourceId &id : FakeResourceIds()) {
    if (id.wType != kDialogType)
      continue;
    SCOPED_TRACE(testing::Message() << "dialog " << id.wName << " of language 0x" << std::hex << id.wLanguage);
    std::string strCaption;
    DialogLayout layout;
    // Only the layout is used; the texts returned are compared by the dialog test.
    ReadDialog(id.wName, id.wLanguage, ResourceData(id.wType, id.wName, id.wLanguage), &strCaption, &layout);
    // The client area as a box at the origin, which lets Inside serve for the dialog's edges too.
    const ItemBox dialog = {0, false, 0, 0, layout.cx, layout.cy};
    // Without items the loop below would check nothing and pass.
    ASSERT_FALSE(layout.items.empty());
    for (size_t i = 0; i < layout.items.size(); i++) {
      EXPECT_TRUE(Inside(layout.items[i], dialog)) << "item " << i << " lies outside the dialog";
      // Starting at i + 1 takes each pair once and keeps an item from being compared with itself.
      for (size_t j = i + 1; j < layout.items.size(); j++)
        ExpectApart(layout.items[i], layout.items[j], i, j);
    }
    cDialogs++;
  }
  // Two dialogs in two languages. Another dialog or language in velmora.rc has to raise this
  // number.
  EXPECT_EQ(4, cDialogs) << "the level and the restart dialog in two languages";
}

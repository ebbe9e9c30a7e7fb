// docs/POLICY.md against the policy table and against docs/defaults.csv, the
// start types of fresh installations: every row of the document names a
// service of the table with the start type each level sets on each edition,
// marked "(+)" exactly where that starts the service more readily than a
// known fresh installation does, and the fresh installations' start types as
// the defaults table has them; every service the table sets has its row and
// its defaults, and the defaults table names nothing else, so none of the
// three can drift apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "table.h"

namespace {

struct LevelEdition {
  int nLevel;
  int nEdition;
  const char *szColumn;
};

// The start-type columns of the document, in its order.
const LevelEdition kColumns[] = {{LEVEL_NETWORK, EDITION_WIN2000, "Level 1, Windows 2000"},
                                 {LEVEL_SINGLE, EDITION_WIN2000, "Level 2, Windows 2000"},
                                 {LEVEL_NETWORK, EDITION_WINXP, "Level 1, Windows XP"},
                                 {LEVEL_SINGLE, EDITION_WINXP, "Level 2, Windows XP"}};
const size_t kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);

// The fresh installations' columns of the document, in its order, with the
// edition each names in docs/defaults.csv.
const char *const kDefaultColumns[] = {"Fresh Windows 2000", "Fresh Windows XP"};
const char *const kDefaultEditions[] = {"2000", "XP"};
const size_t kDefaultCount = 2;
// The marker of a setting that starts a service more readily than a fresh installation.
const std::string kRaised = " (+)";

struct DocRow {
  std::string strService;
  std::vector<std::string> defaults;    // a text for each of kDefaultColumns
  std::vector<std::string> startTypes;  // a word for each of kColumns, its marker included
  std::string strKeep;
  std::vector<std::string> texts;  // what Windows shows, what it does, what it takes away
};

std::vector<std::string> Cells(const std::string &strLine)
{
  std::vector<std::string> cells;
  std::string strCell;
  for (size_t i = 1; i < strLine.size(); i++) {
    if (strLine[i] != '|') {
      strCell.push_back(strLine[i]);
      continue;
    }
    size_t iFirst = strCell.find_first_not_of(' ');
    size_t iLast = strCell.find_last_not_of(' ');
    cells.push_back(iFirst == std::string::npos ? "" : strCell.substr(iFirst, iLast - iFirst + 1));
    strCell.clear();
  }
  return cells;
}

// The table's rows: "| `NAME` | shown | does | 2 defaults | 4 start types | takes away | `/keep:NAME` |".
std::vector<DocRow> ReadDocument(std::vector<std::string> *pHeader)
{
  std::ifstream file(VELMORA_SOURCE_DIR "/docs/POLICY.md");
  std::vector<DocRow> rows;
  std::string strLine;

  EXPECT_TRUE(file.good()) << "docs/POLICY.md cannot be read";
  while (std::getline(file, strLine)) {
    if (strLine.compare(0, 10, "| Service ") == 0)
      *pHeader = Cells(strLine);
    if (strLine.compare(0, 3, "| `") != 0)
      continue;
    std::vector<std::string> cells = Cells(strLine);
    EXPECT_EQ(11u, cells.size()) << strLine;
    if (cells.size() != 11)
      continue;
    DocRow row;
    row.strService = cells[0].substr(1, cells[0].size() - 2);
    row.defaults.assign(cells.begin() + 3, cells.begin() + 5);
    row.startTypes.assign(cells.begin() + 5, cells.begin() + 9);
    row.strKeep = cells[10];
    row.texts = {cells[1], cells[2], cells[9]};
    rows.push_back(row);
  }
  return rows;
}

std::string Word(DWORD dwStartType)
{
  switch (dwStartType) {
  case 2:
    return "automatic";
  case 3:
    return "manual";
  case 4:
    return "disabled";
  }
  return "start type " + std::to_string(dwStartType);
}

// The table's start type of each service, in words, for each column; "not set" where it sets none.
typedef std::map<std::string, std::vector<std::string>> TableWords;

void NoteStartType(const char *szService, DWORD dwStartType, void *pContext)
{
  std::pair<TableWords *, size_t> *pWhere = (std::pair<TableWords *, size_t> *)pContext;
  std::vector<std::string> &words = (*pWhere->first)[szService];
  words.resize(kColumnCount, "not set");
  EXPECT_EQ("not set", words[pWhere->second]) << szService << " is set twice in " << kColumns[pWhere->second].szColumn;
  words[pWhere->second] = Word(dwStartType);
}

TableWords ReadTable()
{
  TableWords table;
  for (size_t i = 0; i < kColumnCount; i++) {
    std::pair<TableWords *, size_t> where(&table, i);
    ForEachLevelService(kColumns[i].nLevel, kColumns[i].nEdition, NoteStartType, &where);
  }
  for (auto &entry : table)
    entry.second.resize(kColumnCount, "not set");
  return table;
}

// One line of docs/defaults.csv: "service,edition,service_packs,default,source".
struct DefaultRow {
  std::string strService, strEdition, strPacks, strDefault, strSource;
};

// The fields of a CSV line: commas separate, a field in quotes may hold
// commas, and "" in it stands for one quote.
std::vector<std::string> CsvFields(const std::string &strLine)
{
  std::vector<std::string> fields(1);
  bool bQuoted = false;
  for (size_t i = 0; i < strLine.size(); i++) {
    char ch = strLine[i];
    if (ch == '"' && bQuoted && i + 1 < strLine.size() && strLine[i + 1] == '"')
      fields.back().push_back(strLine[++i]);
    else if (ch == '"')
      bQuoted = !bQuoted;
    else if (ch == ',' && !bQuoted)
      fields.emplace_back();
    else
      fields.back().push_back(ch);
  }
  return fields;
}

std::vector<DefaultRow> ReadDefaults()
{
  std::ifstream file(VELMORA_SOURCE_DIR "/docs/defaults.csv");
  std::vector<DefaultRow> rows;
  std::string strLine;

  EXPECT_TRUE(file.good()) << "docs/defaults.csv cannot be read";
  EXPECT_TRUE(std::getline(file, strLine) && strLine == "service,edition,service_packs,default,source") << strLine;
  while (std::getline(file, strLine)) {
    std::vector<std::string> fields = CsvFields(strLine);
    EXPECT_EQ(5u, fields.size()) << strLine;
    if (fields.size() == 5)
      rows.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
  }
  return rows;
}

// How ready a start type word starts a service: automatic 2, manual 3, disabled 4; 0 for none.
int Readiness(const std::string &strWord)
{
  return strWord == "automatic" ? 2 : strWord == "manual" ? 3 : strWord == "disabled" ? 4 : 0;
}

// The document's text of a service's defaults on one edition: each row's start
// type, with its service packs in brackets unless it holds for all, "; " between.
std::string DefaultsText(const std::vector<DefaultRow> &defaults, const std::string &strService,
                         const std::string &strEdition)
{
  std::string strText;
  for (const DefaultRow &row : defaults) {
    if (row.strService != strService || row.strEdition != strEdition)
      continue;
    if (!strText.empty())
      strText += "; ";
    strText += row.strDefault + (row.strPacks == "all" ? "" : " (" + row.strPacks + ")");
  }
  return strText;
}

// Whether a level's start type starts the service more readily than a known
// fresh installation of the edition (any of its service packs) does.
bool Raises(const std::vector<DefaultRow> &defaults, const std::string &strService, const std::string &strEdition,
            const std::string &strWord)
{
  for (const DefaultRow &row : defaults) {
    if (row.strService == strService && row.strEdition == strEdition && Readiness(row.strDefault) != 0 &&
        Readiness(strWord) != 0 && Readiness(strWord) < Readiness(row.strDefault))
      return true;
  }
  return false;
}

}  // namespace

TEST(PolicyDocument, EveryRowIsAServiceOfTheTableWithItsStartTypesAndEveryServiceHasARow)
{
  std::vector<std::string> header;
  const std::vector<DocRow> rows = ReadDocument(&header);
  const std::vector<DefaultRow> defaults = ReadDefaults();
  TableWords table = ReadTable();

  ASSERT_EQ(11u, header.size()) << "the table's header";
  for (size_t i = 0; i < kDefaultCount; i++)
    EXPECT_EQ(kDefaultColumns[i], header[3 + i]);
  for (size_t i = 0; i < kColumnCount; i++)
    EXPECT_EQ(kColumns[i].szColumn, header[5 + i]);

  std::set<std::string> documented;
  for (const DocRow &row : rows) {
    SCOPED_TRACE(row.strService);
    EXPECT_TRUE(documented.insert(row.strService).second) << "a second row";
    TableWords::const_iterator it = table.find(row.strService);
    if (it == table.end()) {
      ADD_FAILURE() << "no level sets this service, or the table spells it otherwise";
      continue;
    }
    for (size_t i = 0; i < kColumnCount; i++) {
      const std::string strEdition = kColumns[i].nEdition == EDITION_WIN2000 ? "2000" : "XP";
      const std::string strMarked =
          it->second[i] + (Raises(defaults, row.strService, strEdition, it->second[i]) ? kRaised : "");
      EXPECT_EQ(strMarked, row.startTypes[i]) << kColumns[i].szColumn;
    }
    for (size_t i = 0; i < kDefaultCount; i++)
      EXPECT_EQ(DefaultsText(defaults, row.strService, kDefaultEditions[i]), row.defaults[i]) << kDefaultColumns[i];
    EXPECT_EQ("`/keep:" + row.strService + "`", row.strKeep);
    for (const std::string &strText : row.texts)
      EXPECT_FALSE(strText.empty()) << "an empty cell";
  }
  for (const auto &entry : table)
    EXPECT_TRUE(documented.count(entry.first)) << entry.first << " has no row in docs/POLICY.md";
}

// Any service a /keep may name is one the table sets somewhere.
TEST(PolicyDocument, EveryNameTheTableKnowsIsSetByALevelOnAnEdition)
{
  TableWords table = ReadTable();
  for (int iGroup = 0; iGroup < g_cPolicyGroups; iGroup++)
    for (const char *const *pszService = g_aPolicyTable[iGroup].pszServices; *pszService; pszService++)
      EXPECT_TRUE(table.count(*pszService)) << *pszService;
}

// The defaults table: both editions of every service of the table and nothing
// else; each row a start type or "not known here", a known one naming its
// source and an unknown one none, its service packs "all" or named, and the
// rows of one service and edition either one for all service packs or each
// naming its own.
TEST(PolicyDocument, TheDefaultsTableGivesEachServiceOfTheTableOnBothEditionsWithItsSource)
{
  const std::vector<DefaultRow> defaults = ReadDefaults();
  TableWords table = ReadTable();
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> packs;

  for (const DefaultRow &row : defaults) {
    SCOPED_TRACE(row.strService + " on " + row.strEdition + " " + row.strPacks);
    EXPECT_TRUE(table.count(row.strService)) << "no level sets this service, or the table spells it otherwise";
    EXPECT_TRUE(row.strEdition == "2000" || row.strEdition == "XP");
    EXPECT_FALSE(row.strPacks.empty());
    if (Readiness(row.strDefault) != 0) {
      EXPECT_FALSE(row.strSource.empty()) << "a known start type names its source";
    } else {
      EXPECT_TRUE(row.strDefault == "not known here" && row.strSource.empty()) << row.strDefault;
    }
    std::vector<std::string> &seen = packs[{row.strService, row.strEdition}];
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), row.strPacks) == seen.end()) << "a second row";
    seen.push_back(row.strPacks);
  }
  for (const auto &entry : packs) {
    bool bAll = std::find(entry.second.begin(), entry.second.end(), "all") != entry.second.end();
    EXPECT_FALSE(bAll && entry.second.size() > 1)
        << entry.first.first << " on " << entry.first.second << ": \"all\" beside other service packs";
  }
  for (const auto &entry : table) {
    for (const char *szEdition : kDefaultEditions)
      EXPECT_TRUE(packs.count({entry.first, szEdition})) << entry.first << " has no default on " << szEdition;
  }
}

// docs/POLICY.md against the policy table: every row of the document names a
// service of the table with the start type each level sets on each edition,
// and every service the table sets has its row, so the two cannot drift
// apart.
#include <gtest/gtest.h>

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

struct DocRow {
  std::string strService;
  std::vector<std::string> startTypes;  // a word for each of kColumns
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

// The table's rows: "| `NAME` | shown | does | 4 start types | takes away | `/keep:NAME` |".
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
    EXPECT_EQ(9u, cells.size()) << strLine;
    if (cells.size() != 9)
      continue;
    DocRow row;
    row.strService = cells[0].substr(1, cells[0].size() - 2);
    row.startTypes.assign(cells.begin() + 3, cells.begin() + 7);
    row.strKeep = cells[8];
    row.texts = {cells[1], cells[2], cells[7]};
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

}  // namespace

TEST(PolicyDocument, EveryRowIsAServiceOfTheTableWithItsStartTypesAndEveryServiceHasARow)
{
  std::vector<std::string> header;
  const std::vector<DocRow> rows = ReadDocument(&header);
  TableWords table = ReadTable();

  ASSERT_EQ(9u, header.size()) << "the table's header";
  for (size_t i = 0; i < kColumnCount; i++)
    EXPECT_EQ(kColumns[i].szColumn, header[3 + i]);

  std::set<std::string> documented;
  for (const DocRow &row : rows) {
    SCOPED_TRACE(row.strService);
    EXPECT_TRUE(documented.insert(row.strService).second) << "a second row";
    TableWords::const_iterator it = table.find(row.strService);
    if (it == table.end()) {
      ADD_FAILURE() << "no level sets this service, or the table spells it otherwise";
      continue;
    }
    for (size_t i = 0; i < kColumnCount; i++)
      EXPECT_EQ(it->second[i], row.startTypes[i]) << kColumns[i].szColumn;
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

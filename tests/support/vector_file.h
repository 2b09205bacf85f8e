// The one reader of the vector files in tests/data: whitespace-separated fields, one vector a
// line; blank lines and lines starting with '#' are skipped.
#ifndef TALVEX_TESTS_SUPPORT_VECTOR_FILE_H
#define TALVEX_TESTS_SUPPORT_VECTOR_FILE_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvex_test {

struct VectorRow {
  std::string where;                // "file:line", for SCOPED_TRACE
  std::vector<std::string> fields;  // fields[0] names the kind of vector

  size_t size() const { return fields.size(); }
  const std::string& operator[](size_t i) const { return fields[i]; }
};

// Every vector of the file name in the test data folder. A file that cannot be opened, or holds
// no vector, is a fatal test failure: callers check ::testing::Test::HasFatalFailure() (or use
// ASSERT_NO_FATAL_FAILURE) before using the rows.
inline void ReadVectorFile(const std::string& name, std::vector<VectorRow>* rows) {
  rows->clear();
  std::ifstream in(std::string(TALVEX_TEST_DATA_DIR) + "/" + name);
  ASSERT_TRUE(in.is_open()) << name << ": cannot be opened";
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream ls(line);
    VectorRow row;
    for (std::string f; ls >> f;) row.fields.push_back(f);
    if (row.fields.empty() || row.fields[0][0] == '#') continue;
    row.where = name + ":" + std::to_string(number);
    rows->push_back(row);
  }
  ASSERT_FALSE(rows->empty()) << name << ": no vectors";
}

}  // namespace talvex_test

#endif  // TALVEX_TESTS_SUPPORT_VECTOR_FILE_H

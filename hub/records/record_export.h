#pragma once
// Records written out: CSV for people and spreadsheets (the CSV log's rules: control bytes
// escaped, formulas neutralised), and JSON Lines with every field, hash and signature, which
// records verify --export reads back and checks as it checks the database.

#include <stdexcept>
#include <string>
#include <string_view>

#include "hub/records/record.h"

namespace hub::records {

std::string CsvHeader();  // no newline
std::string ToCsvRow(const Record& record);
std::string ToJsonLine(const Record& record);  // ToJson's text, no newline

class ExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A line as ToJsonLine wrote it, back to the record (the hub's own fields: "time", which
// repeats time_us, is not read). Throws ExportError naming the field that is missing or
// not what the hub writes.
Record FromJsonLine(std::string_view line);

}  // namespace hub::records

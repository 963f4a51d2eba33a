/*
 * Writes records as CSV rows and JSON lines, and reads the JSON lines back. FromJsonLine takes
 * members through small typed readers that throw ExportError naming the member, and undoes the
 * forms JSON needed for bytes and digests. It checks shape only: whether the hash fits the fields
 * is for the chain check to tell. CSV has no way back here, and its rows leave out prev_hash and
 * signature.
 */
#include "hub/records/record_export.h"

#include <nlohmann/json.hpp>

#include "hub/json_text.h"
#include "hub/reading_format.h"

namespace hub::records {
namespace {

using Json = nlohmann::json;

const Json& Field(const Json& object, const char* name, Json::value_t type) {
  const auto found = object.find(name);
  if (found == object.end()) throw ExportError(std::string(name) + ": missing");
  const bool number_wanted = type == Json::value_t::number_integer;
  // The parser gives 5 the type number_unsigned and -5 number_integer. is_number_integer takes
  // both, where comparing types would refuse each record's positive number.
  const bool fits = number_wanted ? found->is_number_integer() : found->type() == type;
  if (!fits) throw ExportError(std::string(name) + ": not what a record holds");
  return *found;
}

std::string Text(const Json& object, const char* name) {
  return Field(object, name, Json::value_t::string).get<std::string>();
}

std::int64_t Integer(const Json& object, const char* name) {
  return Field(object, name, Json::value_t::number_integer).get<std::int64_t>();
}

std::string Bytes(const Json& object, const char* name) {
  // Undoes RawAsText: byte E9 was written as the character U+00E9, two bytes in UTF-8, and must
  // come back as the one byte or the hash would differ.
  const auto bytes = TextAsRaw(Text(object, name));
  if (!bytes) throw ExportError(std::string(name) + ": a character above U+00FF");
  return *bytes;
}

template <std::size_t N>
std::array<unsigned char, N> Digits(const Json& object, const char* name) {
  const auto bytes = FromHex(Text(object, name));
  // The length is tested before the copy, which would otherwise run past the end of out. N = 32
  // wants 64 digits.
  if (!bytes || bytes->size() != N)
    throw ExportError(std::string(name) + ": must be " + std::to_string(2 * N) + " hex digits");
  std::array<unsigned char, N> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

std::string CsvHeader() {
  // The names must stay in the order in which ToCsvRow appends its fields; nothing else ties the
  // two together.
  return "number,time,hub,scale,port,format,value,text,decimals,unit,kind,status,stable,inferred,"
         "raw,ref,voids,version,hash";
}

std::string ToCsvRow(const Record& record) {
  std::string inferred;
  if (record.unit_inferred) inferred = "unit";
  // Both flags give "unit stable", the second alone "stable" with no leading blank.
  if (record.stable_inferred) inferred += inferred.empty() ? "stable" : " stable";
  std::string row = std::to_string(record.number) + ',' + FormatUtcMicroseconds(record.time_us);
  for (const std::string* text : {&record.hub, &record.scale, &record.port, &record.format})
    row += ',' + CsvField(*text);
  // The value as the indicator showed it: a double's digits could say more than it did.
  row += ',' + (record.value ? CsvField(record.text) : std::string()) + ',' +
         CsvField(record.text) + ',' + std::to_string(record.decimals) + ',' +
         CsvField(RawAsText(record.unit)) + ',' + record.kind + ',' + record.status + ',' +
         (record.stable ? "true" : "false") + ',' + inferred + ',' +
         CsvField(RawAsText(record.raw)) + ',' + CsvField(record.ref) + ',' +
         (record.voids ? std::to_string(*record.voids) : std::string()) + ',' +
         CsvField(record.version) + ',' + Hex(record.hash);
  return row;
}

std::string ToJsonLine(const Record& record) { return JsonText(ToJson(record)); }

Record FromJsonLine(std::string_view line) {
  // With exceptions turned off, text that is no JSON comes back as a discarded value and is
  // refused below as an ExportError, which CheckExport catches.
  const Json object = Json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) throw ExportError("not a JSON object");
  Record record;
  record.number = Integer(object, "number");
  record.hub = Text(object, "hub");
  record.scale = Text(object, "scale");
  record.port = Text(object, "port");
  record.format = Text(object, "format");
  // The readable "time" member is not looked at: the number is what the encoding holds.
  record.time_us = Integer(object, "time_us");
  const auto value = object.find("value");
  // A missing member is refused, while null says that the record has no value. A whole number such
  // as 5 is taken too and becomes 5.0.
  if (value == object.end() || !(value->is_null() || value->is_number()))
    throw ExportError("value: must be a number or null");
  if (!value->is_null()) record.value = value->get<double>();
  record.text = Text(object, "text");
  record.decimals = Integer(object, "decimals");
  record.unit = Bytes(object, "unit");
  record.kind = Text(object, "kind");
  record.status = Text(object, "status");
  record.stable = Field(object, "stable", Json::value_t::boolean).get<bool>();
  // Order and repeats make no difference; an unknown part is refused, as dropping it would lose
  // what the line said.
  for (const Json& part : Field(object, "inferred", Json::value_t::array)) {
    if (part == "unit") record.unit_inferred = true;
    else if (part == "stable") record.stable_inferred = true;
    else throw ExportError("inferred: only \"unit\" and \"stable\"");
  }
  record.raw = Bytes(object, "raw");
  const auto ref = object.find("ref");
  if (ref == object.end() || !(ref->is_null() || ref->is_string()))
    throw ExportError("ref: must be text or null");
  // null leaves ref empty, so null and "" read back as the same record.
  if (ref->is_string()) record.ref = ref->get<std::string>();
  const auto voids = object.find("voids");
  if (voids == object.end() || !(voids->is_null() || voids->is_number_integer()))
    throw ExportError("voids: must be a record's number or null");
  // Left unset on null: the encoding gives none a length of 0, but a number, even 0, eight bytes.
  if (!voids->is_null()) record.voids = voids->get<std::int64_t>();
  record.version = Text(object, "version");
  // The digests and the signature are taken as the line states them, not computed, so that the
  // checker can compare them with the fields.
  record.prev_hash = Digits<32>(object, "prev_hash");
  record.hash = Digits<32>(object, "hash");
  record.signature = Digits<64>(object, "signature");
  return record;
}

}  // namespace hub::records

#pragma once
// The collector's tables in the plant's PostgreSQL, made and migrated by the collector:
// indicator_collect_schema holds the version the database is at, and each migration takes
// it one step further in a transaction of its own, under an advisory lock so that two
// collectors starting at once do it once. Documented for users in the COLLECT section of
// packaging/man/indicator-hub.1.scd.

#include <string_view>
#include <vector>

namespace hub::collect {

// Migration I takes the schema from version I to I + 1.
const std::vector<std::string_view>& SchemaMigrations();

// The advisory lock's key: "indicator" in ASCII.
inline constexpr long long kSchemaLock = 0x696e64696361746fLL;

// INSERT of one record, parameters $1..$24 in the order of record_table.cpp's Bind.
inline constexpr const char* kInsertRecord =
    "INSERT INTO weighing_records (hub, number, scale, port, format, time, time_us, value, text, "
    "decimals, unit, kind, status, stable, stable_inferred, unit_inferred, raw, ref, voids, "
    "version, alibi, prev_hash, hash, signature) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
    "$10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, $22, $23, $24) "
    "ON CONFLICT (hub, number) DO NOTHING";

}  // namespace hub::collect

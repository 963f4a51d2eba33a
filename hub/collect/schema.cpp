/*
 * Holds the SQL that builds the collector's tables and views, one list entry per schema version.
 * Migrate in record_table.cpp runs the entry at the index of the database's version, stores that
 * version plus one, and repeats until the version equals the size of the list.
 */
#include "hub/collect/schema.h"

namespace hub::collect {

const std::vector<std::string_view>& SchemaMigrations() {
  // The order is the version number, so a new step goes at the end; a changed entry would not
  // reach databases already past it. In the view weighings a voiding record hides itself and its
  // target: if record 7 voids record 5, neither is shown or counted in weighing_daily. The cast
  // time::date there takes the day in the session's time zone.
  static const std::vector<std::string_view> migrations = {
      // 0 -> 1: the records, as each hub made and signed them, and the daily report.
      R"sql(
CREATE TABLE weighing_records (
  hub             text NOT NULL,
  number          bigint NOT NULL CHECK (number > 0),
  scale           text NOT NULL,
  port            text NOT NULL,
  format          text NOT NULL,
  time            timestamptz NOT NULL,
  time_us         bigint NOT NULL,
  value           double precision,
  text            text NOT NULL,
  decimals        bigint NOT NULL,
  unit            text NOT NULL,
  kind            text NOT NULL,
  status          text NOT NULL,
  stable          boolean NOT NULL,
  stable_inferred boolean NOT NULL,
  unit_inferred   boolean NOT NULL,
  raw             bytea NOT NULL,
  ref             text,
  voids           bigint,
  version         text NOT NULL,
  alibi           bytea,
  prev_hash       bytea NOT NULL,
  hash            bytea NOT NULL,
  signature       bytea NOT NULL,
  collected       timestamptz NOT NULL DEFAULT clock_timestamp(),
  PRIMARY KEY (hub, number)
);
CREATE INDEX weighing_records_time ON weighing_records (time);
CREATE INDEX weighing_records_ref ON weighing_records (ref) WHERE ref IS NOT NULL;
CREATE INDEX weighing_records_voids ON weighing_records (hub, voids) WHERE voids IS NOT NULL;
CREATE VIEW weighings AS
  SELECT r.hub, r.number, r.scale, r.time, r.value, r.text, r.unit, r.kind, r.status, r.ref
  FROM weighing_records r
  WHERE r.voids IS NULL
    AND NOT EXISTS (SELECT 1 FROM weighing_records v WHERE v.hub = r.hub AND v.voids = r.number);
CREATE VIEW weighing_daily AS
  SELECT hub, scale, time::date AS day, unit,
         count(*) AS weighings,
         sum(value) FILTER (WHERE kind = 'net') AS net_total,
         sum(value) FILTER (WHERE kind = 'gross') AS gross_total,
         min(time) AS first, max(time) AS last
  FROM weighings
  WHERE status = 'ok' AND value IS NOT NULL
  GROUP BY hub, scale, time::date, unit;
)sql",
  };
  return migrations;
}

}  // namespace hub::collect

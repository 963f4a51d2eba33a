#pragma once
// A real PostgreSQL for a test: initdb in a temporary folder, the server on a Unix socket in
// that folder and nowhere else (listen_addresses empty), the role "indicator" trusted, and
// everything removed at the end. Run as root (as CI does), the server's programs run as the
// postgres account (or nobody), which owns the folder: initdb will not run as root.

#include <string>
#include <vector>

class PostgresServer {
 public:
  PostgresServer();  // started
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // A libpq connection string for the database "postgres" as "indicator".
  std::string Connection() const;
  void Start();
  void Stop();  // fast: connections are ended, the server shuts down cleanly

  // The rows of Sql's answer, each value as text ("" for NULL); throws when the query fails.
  std::vector<std::vector<std::string>> Query(const std::string& sql) const;
  // The single value of a query that gives one.
  std::string Value(const std::string& sql) const;

 private:
  void Run(const std::vector<std::string>& arguments) const;

  std::string directory_, bin_;
  bool running_ = false;
};

#include "postgres_server.h"

#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include <libpq-fe.h>

extern char** environ;

namespace {

// Debian keeps the server's programs out of PATH, under /usr/lib/postgresql/VERSION/bin.
std::string ServerPrograms() {
  glob_t found{};
  std::string bin;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc)
    bin = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string() + "/";
  globfree(&found);
  return bin;  // empty: from PATH
}

const passwd* ServerAccount() {
  if (geteuid() != 0) return nullptr;
  if (const passwd* account = getpwnam("postgres")) return account;
  return getpwnam("nobody");
}

}  // namespace

PostgresServer::PostgresServer() : bin_(ServerPrograms()) {
  char pattern[] = "/tmp/indicator-pg-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  directory_ = pattern;
  if (const passwd* account = ServerAccount())
    if (chown(pattern, account->pw_uid, account->pw_gid) != 0)
      throw std::runtime_error("cannot give the server its folder");
  Run({bin_ + "initdb", "-D", directory_ + "/data", "-A", "trust", "-U", "indicator", "-E",
       "UTF8", "--no-locale", "--no-sync"});
  Start();
}

PostgresServer::~PostgresServer() {
  try {
    Stop();
  } catch (const std::exception&) {
  }
  std::filesystem::remove_all(directory_);
}

std::string PostgresServer::Connection() const {
  return "host=" + directory_ + " dbname=postgres user=indicator";
}

void PostgresServer::Start() {
  if (running_) return;
  Run({bin_ + "pg_ctl", "-D", directory_ + "/data", "-l", directory_ + "/server.log", "-w", "-t",
       "120", "-o", "-k " + directory_ + " -c listen_addresses='' -c fsync=off", "start"});
  running_ = true;
}

void PostgresServer::Stop() {
  if (!running_) return;
  running_ = false;
  Run({bin_ + "pg_ctl", "-D", directory_ + "/data", "-m", "fast", "-w", "-t", "120", "stop"});
}

void PostgresServer::Run(const std::vector<std::string>& arguments) const {
  std::vector<std::string> command;
  if (const passwd* account = ServerAccount())
    command = {"runuser", "-u", account->pw_name, "--"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& each : command) argv.push_back(each.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The server started by pg_ctl keeps the descriptors it is given: none of the test's.
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot run " + arguments[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(arguments[0] + " failed (see " + directory_ + ")");
}

std::vector<std::vector<std::string>> PostgresServer::Query(const std::string& sql) const {
  std::unique_ptr<PGconn, void (*)(PGconn*)> db(PQconnectdb(Connection().c_str()), PQfinish);
  if (PQstatus(db.get()) != CONNECTION_OK)
    throw std::runtime_error(std::string("connecting: ") + PQerrorMessage(db.get()));
  std::unique_ptr<PGresult, void (*)(PGresult*)> result(PQexec(db.get(), sql.c_str()), PQclear);
  const auto status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
    throw std::runtime_error(sql + ": " + PQerrorMessage(db.get()));
  std::vector<std::vector<std::string>> rows;
  for (int row = 0; row < PQntuples(result.get()); ++row) {
    rows.emplace_back();
    for (int column = 0; column < PQnfields(result.get()); ++column)
      rows.back().push_back(PQgetvalue(result.get(), row, column));
  }
  return rows;
}

std::string PostgresServer::Value(const std::string& sql) const {
  const auto rows = Query(sql);
  if (rows.size() != 1 || rows[0].size() != 1) throw std::runtime_error(sql + ": not one value");
  return rows[0][0];
}

// A throw-away SLURM cluster of two nodes on this machine, for the tests: its own
// munge key and socket, one slurmctld and two slurmd (nodes n1 and n2, one processor
// each), every file under one folder, no systemd, no accounting database. Every
// daemon is a child of the test process and is stopped when the cluster goes, also
// when a test fails (and killed with the test process were it to die).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

class SlurmCluster {
 public:
  // Why no cluster can be started here (the daemons or the client not installed, not
  // root), or nothing.
  static std::optional<std::string> Unavailable();

  // Starts the cluster under dir (which must exist, every folder above it searchable
  // by all: munged checks its socket's path) and waits for both nodes to be
  // idle; ok() says whether it came up, log() what the daemons said.
  explicit SlurmCluster(const std::string& dir);
  ~SlurmCluster();
  SlurmCluster(const SlurmCluster&) = delete;
  SlurmCluster& operator=(const SlurmCluster&) = delete;

  bool ok() const { return ok_; }
  // The configuration file: SLURM_CONF for every SLURM command of a test.
  const std::string& conf() const { return conf_; }
  // The environment a SLURM command of this cluster needs.
  std::map<std::string, std::optional<std::string>> Env() const;
  // RunProgram's options for a SLURM command of this cluster.
  RunOptions Options() const;
  // The tail of every daemon's log, for a failing test's message.
  std::string Log() const;
  // Seconds from the first daemon's start to both nodes idle.
  double start_seconds() const { return start_seconds_; }

  // Waits until the queue is empty; false after the limit.
  bool WaitForEmptyQueue(std::chrono::seconds limit) const;
  // The node's slurmd, its job steps and their tasks killed outright, as a node dies.
  void KillNode(const std::string& node);
  // The node's slurmd started again.
  void RestartNode(const std::string& node);

 private:
  pid_t Start(const std::vector<std::string>& argv, const std::string& log);
  void Stop();

  std::string dir_, conf_, munge_socket_;
  std::map<std::string, pid_t> daemons_;  // name -> pid
  bool ok_ = false;
  double start_seconds_ = 0;
};

// The processes (other than this one) whose environment holds every one of the
// NAME=VALUE texts.
std::vector<pid_t> ProcessesWithEnvironment(const std::vector<std::string>& texts);

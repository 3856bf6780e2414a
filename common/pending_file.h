// The one file of the process that is being written under a temporary name (a
// slice on its way to its final name). If the run ends early, through a failure
// on any thread or through SIGINT, SIGTERM or SIGHUP, the temporary file is
// removed first, so an interrupted run leaves only complete files behind.
//
// One writer at a time: the calls below come from one thread, in the order
// Create, then Commit or Discard. RemovePendingFile may run at any moment on any
// thread, also inside a signal handler.
#pragma once

#include <cstdio>

// Creates path exclusively for writing (permissions 0666 less the umask, as any
// new file) and records it as the pending file. Returns the descriptor, or -1
// with errno set (EEXIST: the name is taken, try another).
int CreatePendingFile(const char* path);

// Creates the pending file for final_path in final_path's directory, under a
// name of its own that begins with a dot (".quelmo-<pid>-<n>.part"), so that the
// rename that commits it stays within one file system. Returns the descriptor,
// or -1 when no such name could be created.
int CreatePendingFileBeside(const char* final_path);

// Gives the pending file its final name (replacing whatever has that name), or
// removes it when the rename fails. Returns whether the rename succeeded.
bool CommitPendingFile(const char* final_path);

// Flushes the pending file's stream to the disk (fsync, so that a power cut after
// the rename cannot leave a short file under the final name), closes it and
// commits the file to final_path; on any failure removes it. The stream is closed
// either way. Returns whether the file now has its final name.
bool CommitPendingStream(std::FILE* stream, const char* final_path);

// The first half of CommitPendingStream: flushes the stream to the disk and closes
// it, the file keeping its temporary name until CommitPendingFile; on any failure
// removes it. The stream is closed either way. Returns whether the file is whole.
bool SealPendingStream(std::FILE* stream);

// Removes the pending file.
void DiscardPendingFile();

// Removes the pending file if there is one and makes every later writer call
// wait for the end of the process. Async-signal-safe; the failure path calls it
// before the process exits.
void RemovePendingFile();

// SIGINT, SIGTERM and SIGHUP remove the pending file, then end the process with
// the signal's own status. A signal the process was started ignoring (nohup)
// stays ignored. Called once from main, before any thread starts.
void RemovePendingFileOnStopSignals();

// The signal set-up of a program that writes its results through the pending
// file: the stop signals as above, and SIGXFSZ ignored, so that a write beyond a
// file-size limit fails with the writer's message instead of killing the run.
// Called once from main, before any thread starts.
void SetUpSignalsForOutput();

// What every test program of UNLHA32.DLL under Wine needs: the library loaded by name
// as Zubo loads it (or a copy of it, as another program would load its own), a folder
// of the test's own, files read and written by their exact names, and the means to act
// on a call while it runs without racing the clock.
//
// Invariants the tests build on:
// - Every wait waits for a condition it can see, at most kPatienceMs (one bound for
//   all, generous for a machine busy with other work), and when the bound is reached
//   fails with a message naming what it waited for. Waiting for a call on a thread of
//   its own to return is such a wait too.
// - A call the test must act on is held at a gate (the library's reads or writes wait
//   in its import table until the test opens it), never outlasted with a big file:
//   what the test does "while the call runs" happens while it certainly runs.
// - A gate outlives the calls it holds, and a CallThread opens its gate before it
//   joins, so that a test that stops early never leaves a call waiting.
// - A TestFolder is new (made by this process, never one another run left), lies
//   in the prefix's temporary folder (whose disk keeps the attributes Wine stores
//   beside files), and is removed with everything in it. Its files are made and read with the wide calls on \\?\ paths,
//   so that a name is taken exactly as it is (a final dot or space, a device's name); narrow names are the caller's
//   ANSI bytes (CP932 here) and mean the same files.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archiver/dll/unlha32.h"
#include "tests/harness/iat_hook.h"
#include "tests/harness/patience.h"

namespace dll_test {

// The error codes of the library's table that the tests look for, as its callers
// know them: numbers that never change.
constexpr int kErrBadCommand = 0x8001, kErrBadSwitch = 0x8002, kErrBadArguments = 0x8003, kErrNotArchive = 0x8010,
              kErrDamagedArchive = 0x8011, kErrUnsafePath = 0x8013, kErrCannotRead = 0x8020, kErrCannotWrite = 0x8030,
              kErrBusy = 0x8040, kErrCancelled = 0x8041, kErrInUse = 0x8042, kErrArchiveLocked = 0x8043,
              kErrInternal = 0x8051;

// How long any one wait of a test may take; reached only when what it waits for
// never happens.
inline const DWORD kPatienceMs = ZuboPatienceMs();

// Waits for `condition` (looked at every few milliseconds), at most kPatienceMs:
// success once it holds, else a failure that names `what`.
::testing::AssertionResult wait_for(const std::string& what, const std::function<bool()>& condition);

// Text in the caller's code page (CP932 here) and back.
std::string ansi(const std::wstring& text);
std::wstring wide(const std::string& text);

// The output text a call wrote, up to its NUL.
std::string text_of(const std::string& out);

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// n bytes of words and line ends, the same each time: text that compresses as text does.
std::string text(size_t nbytes);

// UNLHA32.DLL and its entry points.
class Library {
 public:
  Library();                                   // by name, from beside the test program, as Zubo loads it
  explicit Library(const std::wstring& file);  // a copy of it: another program's, with state of its own
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Whether it loaded with its entry points; the failure names what is missing.
  ::testing::AssertionResult loaded() const;
  HMODULE module() const { return lib_; }
  std::wstring file_name() const;
  // Copies the library's file to `file`, for another Library to load as another
  // program's copy.
  ::testing::AssertionResult copy_to(const std::wstring& file) const;
  UnlhaProc unlha() const { return unlha_; }
  BOOL running() const { return running_(); }
  // Any entry point, as the type the library's header gives it (nullptr when missing).
  template <typename Proc>
  Proc entry(const char* name) const {
    return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(lib_, name)));
  }
  // Runs one command line. *out gets the whole buffer: size bytes for the library's
  // text and one more, '#' unless the library wrote past its size.
  int run(const std::string& line, std::string* out = nullptr, DWORD size = 65536) const;

 private:
  HMODULE lib_;
  DWORD load_error_;
  UnlhaProc unlha_ = nullptr;
  UnlhaGetRunningProc running_ = nullptr;
};

// A folder of the test's own, %TEMP%\unlha-PURPOSE-PID-N\, removed at the end. Paths
// below it are given relative to it ("src\\a.txt", L"src\\a.txt").
class TestFolder {
 public:
  explicit TestFolder(const char* purpose = "test");  // a failure to make it is the test's
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  // Whether the folder was made (for a test to stop at once when it was not).
  ::testing::AssertionResult made() const;
  // Works in `folder` (a Windows path ending in '\', made if missing) instead, and
  // leaves it there at the end.
  void work_in(const std::wstring& folder);

  // The folder's path, ending in '\', and a path below it.
  const std::wstring& dir() const { return dir_; }
  std::wstring path(const std::wstring& rel) const { return dir_ + rel; }
  std::string path(const std::string& rel) const { return ansi(dir_) + rel; }

  // Makes a folder and the folders on its way.
  void make_dir(const std::wstring& rel) const;
  void make_dir(const std::string& rel) const { make_dir(wide(rel)); }
  // Makes a file (and the folders on its way) with these bytes; a failure is the test's.
  void write(const std::wstring& rel, const std::string& bytes) const;
  void write(const std::string& rel, const std::string& bytes) const { write(wide(rel), bytes); }
  // The bytes of a file; "<missing>" when it cannot be opened.
  std::string read(const std::wstring& rel) const;
  std::string read(const std::string& rel) const { return read(wide(rel)); }
  bool exists(const std::wstring& rel) const;
  bool exists(const std::string& rel) const { return exists(wide(rel)); }
  bool remove(const std::string& rel) const;
  // The names in a folder, sorted.
  std::vector<std::wstring> names_in(const std::wstring& rel) const;
  std::vector<std::string> names_in(const std::string& rel) const;
  // Everything below a folder, relative to it and sorted, folders ending in '\'.
  std::vector<std::string> tree(const std::string& rel = "") const;
  // Whether an update's lock file lies in a folder: the update holds its archive.
  bool has_lock_file(const std::wstring& rel) const;
  // A symbolic link made on the host, as a user's file system may hold one: Wine's
  // CreateSymbolicLinkW makes none, and Wine shows a Unix link as what it leads to.
  // `link` (below the folder, '\' separated) holds `target` as written (a Unix path,
  // relative to the link's own folder or absolute). Removed on the host with the folder.
  void link_on_host(const std::wstring& target, const std::wstring& link);

 private:
  std::wstring dir_;
  DWORD made_error_ = 0;
  bool keep_ = false;
  std::vector<std::wstring> host_links_, host_link_names_;  // Unix paths, names below the folder
};

// The Unix name (UTF-8) Wine gives a Windows path; empty, and a failure of the test,
// where it gives none.
std::string unix_name(const std::wstring& windows_path);
// Starts a host program through Wine. It gives no handle to wait on: the caller waits
// for what the program does.
bool start_on_host(std::wstring line);

// Sets an environment variable of this process for a scope (the library reads its own
// process's environment when a call runs); nullptr removes it. The old value comes back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_old_ = false;
};

// Holds every call the library makes to one file function (its import of ReadFile or
// WriteFile) until the test opens it: a call on small files then lasts exactly as
// long as the test needs. A call that waits twice kPatienceMs opens the gate for all
// that follow, and the gate's end fails the test. One gate at a time in a process.
class Gate {
 public:
  enum class Held { reads, writes };
  Gate(const Library& lib, Held held);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void open() { SetEvent(open_); }
  // How many calls have come to the gate so far.
  int reached() const { return reached_; }

 private:
  static BOOL WINAPI gated_read(HANDLE h, LPVOID buffer, DWORD nbytes, LPDWORD done, LPOVERLAPPED overlapped);
  static BOOL WINAPI gated_write(HANDLE h, LPCVOID data, DWORD nbytes, LPDWORD done, LPOVERLAPPED overlapped);
  void pass();  // in the held function, before it goes on

  static std::atomic<Gate*> current_;
  const Held held_;
  HANDLE open_;
  std::atomic<int> reached_{0};
  std::atomic<bool> kept_waiting_{false};
  ApiHook hook_;
};

// The library's reads held, or its writes.
struct ReadGate : Gate {
  explicit ReadGate(const Library& lib) : Gate(lib, Held::reads) {}
};
struct WriteGate : Gate {
  explicit WriteGate(const Library& lib) : Gate(lib, Held::writes) {}
};

// The class of the library's progress window.
extern const char kProgressClass[];
bool is_progress_window(HWND hwnd);

// One call of Unlha() made from a thread of its own, as Zubo makes it: with an owner
// window of that thread (whose class cursor is the arrow, as Zubo's main window's), or
// without one. The thread ends with the call.
class CallThread {
 public:
  enum class Owner { window, none };
  // Sees the calling thread around the call: begin before it (the owner made, or
  // nullptr), end after it returned (the owner still there).
  class Watch {
   public:
    virtual void begin(HWND owner) = 0;
    virtual void end(HWND owner) = 0;

   protected:
    ~Watch() = default;
  };

  // `gate`, when given, holds this call: it is opened before the thread is joined.
  CallThread(UnlhaProc unlha, const std::string& line, Gate* gate = nullptr, Owner owner = Owner::window,
             Watch* watch = nullptr);
  ~CallThread();
  CallThread(const CallThread&) = delete;
  CallThread& operator=(const CallThread&) = delete;

  bool ended() const { return ended_; }
  HWND owner() const { return owner_; }
  // The call's visible progress window, looked for among the calling thread's windows
  // (other test programs show windows of the same class): waits until it shows, and
  // fails when the call ends first or it never shows.
  ::testing::AssertionResult wait_for_progress_window(HWND& window) const;
  // Runs `fn` on the calling thread, in the owner window's procedure, once the
  // messages posted before it to that thread have been handled.
  void post_to_owner(std::function<void()> fn);
  // Gives the progress window an input (posted, as the system posts a click's or a
  // key's), then opens the gate once the calling thread has handled it.
  void give(HWND progress, UINT msg, WPARAM wp);
  // The call's result, once it returned; a call that has not returned within
  // kPatienceMs fails the test and ends its process (the thread still runs on this
  // object).
  int join();
  bool owner_enabled_after() const { return owner_enabled_after_; }

 private:
  static LRESULT CALLBACK owner_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static BOOL CALLBACK find_progress(HWND hwnd, LPARAM found);

  Gate* gate_;
  std::atomic<DWORD> thread_id_{0};
  std::atomic<HWND> owner_{nullptr};
  std::atomic<bool> ended_{false};
  std::atomic<bool> owner_enabled_after_{false};
  int result_ = -1;
  std::mutex posted_mu_;
  std::list<std::function<void()>> posted_;  // kept until the end: the owner runs them by address
  std::thread thread_;
};

}  // namespace dll_test

// The harness of the DLL's test programs (dll_harness.h): the library, the test's
// folder, the gates and the calls on threads of their own.
#include "dll_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dll_test {

namespace {

std::wstring long_form(const std::wstring& path) { return L"\\\\?\\" + path; }

// Removes a tree by its exact names. A link (a reparse point) goes as itself, never
// followed; read-only files lose the attribute first.
void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW d;
  // The pattern is dir followed by "*", so dir must end in '\'; the recursion below passes p +
  // "\\" for that reason.
  HANDLE h = FindFirstFileW((long_form(dir) + L"*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring n = d.cFileName;
      if (n == L"." || n == L"..") continue;
      const std::wstring p = dir + n;
      // A folder that is also a reparse point is taken as a leaf, so the walk never descends
      // through a link into what it leads to.
      if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        remove_tree(p + L"\\");
      } else {
        // DeleteFileW fails on a read-only file, so the attributes are reset to normal first.
        SetFileAttributesW(long_form(p).c_str(), FILE_ATTRIBUTE_NORMAL);
        // When DeleteFileW fails, the entry may be a link to a folder, which goes with
        // RemoveDirectoryW instead.
        if (!DeleteFileW(long_form(p).c_str())) RemoveDirectoryW(long_form(p).c_str());
      }
    } while (FindNextFileW(h, &d));
    FindClose(h);
  }
  // The folder goes last, once emptied; failures at any step are not reported.
  RemoveDirectoryW(long_form(dir).c_str());
}

// The entries of a folder with their attributes, "." and ".." left out.
std::vector<WIN32_FIND_DATAW> entries(const std::wstring& folder) {
  std::vector<WIN32_FIND_DATAW> found;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW((long_form(folder) + L"*").c_str(), &d);
  // A folder that cannot be listed, such as a missing one, gives an empty list rather than a
  // failure.
  if (h == INVALID_HANDLE_VALUE) return found;
  do {
    // wcscmp returns nonzero when the strings differ, so both being nonzero means the name is
    // neither "." nor "..".
    if (std::wcscmp(d.cFileName, L".") && std::wcscmp(d.cFileName, L"..")) found.push_back(d);
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return found;
}

// Appends every entry below root + rel, relative to root, with each folder's name (ending in '\')
// before its contents; for example a folder a holding b.txt gives "a\" and then "a\b.txt". Unlike
// remove_tree, it descends into every entry marked as a directory.
void walk(const std::wstring& root, const std::string& rel, std::vector<std::string>& out) {
  for (const WIN32_FIND_DATAW& d : entries(root + wide(rel))) {
    const std::string n = ansi(d.cFileName);
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      out.push_back(rel + n + "\\");
      walk(root, rel + n + "\\", out);
    } else {
      out.push_back(rel + n);
    }
  }
}

}  // namespace

::testing::AssertionResult wait_for(const std::string& what, const std::function<bool()>& condition) {
  // DWORD arithmetic wraps, so GetTickCount() - start stays the elapsed time even when the tick
  // count rolls over.
  const DWORD start = GetTickCount();
  // The condition is looked at before the clock, so one that already holds succeeds at once
  // without sleeping.
  while (!condition()) {
    if (GetTickCount() - start > kPatienceMs) {
      return ::testing::AssertionFailure() << "waited " << kPatienceMs / 1000 << " s for " << what;
    }
    Sleep(10);
  }
  return ::testing::AssertionSuccess();
}

std::string ansi(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The first call, with no buffer, returns the byte count needed; the second fills a string of
  // that size. Empty text returns early because the call rejects a length of zero.
  const int n =
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &w[0], n);
  return w;
}

// With no NUL, find returns npos and substr keeps the whole string.
std::string text_of(const std::string& out) { return out.substr(0, out.find('\0')); }

std::string text(size_t nbytes) {
  std::string s;
  // A fixed seed and a linear congruential step make the text the same on every run.
  unsigned x = 1;
  while (s.size() < nbytes) {
    x = x * 1103515245u + 12345u;
    // The word number comes from bits 16 and up, modulo 5000, and a line end replaces the space
    // when the low four bits are zero. For example the first step gives x = 1103527590, so (x >>
    // 16) % 5000 = 16838 % 5000 = 1838 and x & 15 = 6, giving "word1838 ".
    s += "word" + std::to_string((x >> 16) % 5000) + ((x & 15) ? " " : "\n");
  }
  // The last word is cut so the result is exactly nbytes long.
  s.resize(nbytes);
  return s;
}

// ---- Library

Library::Library() : lib_(LoadLibraryA("UNLHA32.DLL")), load_error_(GetLastError()) {
  // A missing entry point stays nullptr; loaded() reports it, so a test checks loaded() before
  // calling unlha() or running().
  unlha_ = entry<UnlhaProc>("Unlha");
  running_ = entry<UnlhaGetRunningProc>("UnlhaGetRunning");
}

Library::Library(const std::wstring& file) : lib_(LoadLibraryW(file.c_str())), load_error_(GetLastError()) {
  unlha_ = entry<UnlhaProc>("Unlha");
  running_ = entry<UnlhaGetRunningProc>("UnlhaGetRunning");
}

Library::~Library() {
  if (lib_) FreeLibrary(lib_);
}

::testing::AssertionResult Library::loaded() const {
  if (!lib_) return ::testing::AssertionFailure() << "UNLHA32.DLL did not load: error " << load_error_;
  if (!unlha_ || !running_) return ::testing::AssertionFailure() << "UNLHA32.DLL lacks Unlha or UnlhaGetRunning";
  return ::testing::AssertionSuccess();
}

std::wstring Library::file_name() const {
  std::wstring name(32768, L'\0');
  const DWORD n = GetModuleFileNameW(lib_, &name[0], static_cast<DWORD>(name.size()));
  name.resize(n < name.size() ? n : 0);
  return name;
}

::testing::AssertionResult Library::copy_to(const std::wstring& file) const {
  const std::wstring own = file_name();
  if (own.empty()) return ::testing::AssertionFailure() << "no file name for UNLHA32.DLL: error " << GetLastError();
  if (!CopyFileW(own.c_str(), file.c_str(), FALSE)) {
    return ::testing::AssertionFailure() << "cannot copy UNLHA32.DLL to " << ansi(file) << ": error " << GetLastError();
  }
  return ::testing::AssertionSuccess();
}

int Library::run(const std::string& line, std::string* out, DWORD size) const {
  // The buffer is one byte larger than the size the library is told, and filled with '#', so its
  // last byte changes only if the library writes past size.
  std::vector<char> buf(size + 1, '#');
  // A null window makes the call without an owner.
  const int r = unlha_(nullptr, line.c_str(), buf.data(), size);
  // All size + 1 bytes are copied, NULs included; text_of cuts the library's text at its first
  // NUL.
  if (out) *out = std::string(buf.data(), size + 1);
  return r;
}

// ---- TestFolder

TestFolder::TestFolder(const char* purpose) {
  // In the prefix's temporary folder: on the prefix's disk, which keeps the attributes
  // Wine stores beside a file (hidden, system), as a /tmp in memory may not. Shared with
  // every Wine session of the prefix, whose process ids repeat: the folder is one this
  // process made, never one that was there.
  wchar_t temp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, temp);
  // GetTempPathW returns the length it needs when the buffer is too small, hence the check against
  // MAX_PATH as well as zero.
  if (n == 0 || n >= MAX_PATH) {
    made_error_ = GetLastError();
    ADD_FAILURE() << made().message();
    return;
  }
  const std::wstring stem =
      std::wstring(temp) + L"unlha-" + wide(purpose) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  // Numbers 1 to 999 are tried after the process id; a folder that already exists, such as one
  // from another Wine session whose process had the same id, moves on to the next number, and any
  // other error stops the search.
  for (unsigned n = 1; n < 1000; ++n) {
    const std::wstring dir = stem + std::to_wstring(n) + L"\\";
    if (CreateDirectoryW(long_form(dir).c_str(), nullptr)) {
      dir_ = dir;
      return;
    }
    made_error_ = GetLastError();
    if (made_error_ != ERROR_ALREADY_EXISTS) break;
  }
  // Reached when all 999 names exist or creation failed otherwise; made_error_ holds the last
  // error.
  ADD_FAILURE() << made().message();
}

TestFolder::~TestFolder() {
  // Links made on the host go on the host (Wine cannot remove a link to a folder).
  for (size_t i = 0; i < host_links_.size(); ++i) {
    // start_on_host gives no handle, so the wait is for the name to vanish; a link whose rm cannot
    // start is skipped.
    if (!start_on_host(L"/bin/rm -f \"" + host_links_[i] + L"\"")) continue;
    const std::wstring& name = host_link_names_[i];
    EXPECT_TRUE(wait_for("/bin/rm to remove the link " + ansi(name), [&] { return !exists(name); }));
  }
  // work_in sets keep_, so a folder handed to it is never removed here.
  if (!dir_.empty() && !keep_) remove_tree(dir_);
}

::testing::AssertionResult TestFolder::made() const {
  if (!dir_.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no folder of the test's own in the temporary folder: error " << made_error_;
}

void TestFolder::work_in(const std::wstring& folder) {
  // The folder this object made is removed now, since the destructor will only see the new one.
  if (!dir_.empty() && !keep_) remove_tree(dir_);
  dir_ = folder;
  keep_ = true;
  // The result is not checked: the folder may already exist, and only its last component is made.
  CreateDirectoryW(long_form(dir_).c_str(), nullptr);
}

void TestFolder::make_dir(const std::wstring& rel) const {
  // Each prefix ending at a backslash or at the end is made in turn, so "a\b\c" makes "a", "a\b"
  // and "a\b\c"; i > 0 skips the empty prefix of a leading backslash.
  for (size_t i = 0; i <= rel.size(); ++i) {
    if ((i == rel.size() || rel[i] == L'\\') && i > 0)
      CreateDirectoryW(long_form(path(rel.substr(0, i))).c_str(), nullptr);
  }
}

void TestFolder::write(const std::wstring& rel, const std::string& bytes) const {
  const size_t cut = rel.rfind(L'\\');
  // The folders on the way are made from the part before the last backslash.
  if (cut != std::wstring::npos) make_dir(rel.substr(0, cut));
  HANDLE h = CreateFileW(long_form(path(rel)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // ASSERT_NE returns from this void function at once when the file cannot be made.
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "cannot make " << ansi(rel) << ": error " << GetLastError();
  DWORD done = 0;
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  // The handle is closed before the result is checked, so a failed write still closes it.
  CloseHandle(h);
  EXPECT_TRUE(ok && done == bytes.size()) << "cannot write " << ansi(rel) << ": error " << GetLastError();
}

std::string TestFolder::read(const std::wstring& rel) const {
  // Sharing both read and write lets a file the library holds open be read during a call.
  HANDLE h = CreateFileW(long_form(path(rel)).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string s;
  char buf[65536];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) s.append(buf, n);
  CloseHandle(h);
  return s;
}

bool TestFolder::exists(const std::wstring& rel) const {
  return GetFileAttributesW(long_form(path(rel)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// DeleteFileW removes files only; a folder stays and the result is false.
bool TestFolder::remove(const std::string& rel) const { return DeleteFileW(long_form(path(wide(rel))).c_str()) != 0; }

std::vector<std::wstring> TestFolder::names_in(const std::wstring& rel) const {
  std::vector<std::wstring> names;
  for (const WIN32_FIND_DATAW& d : entries(path(rel))) names.push_back(d.cFileName);
  // FindFirstFileW gives no set order; sorting makes the lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> TestFolder::names_in(const std::string& rel) const {
  std::vector<std::string> names;
  for (const std::wstring& n : names_in(wide(rel))) names.push_back(ansi(n));
  // Sorted again because ANSI byte order can differ from UTF-16 order.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> TestFolder::tree(const std::string& rel) const {
  std::vector<std::string> out;
  // rel must be empty or end in '\', since the listing appends "*" to the path.
  walk(path(wide(rel)), "", out);
  std::sort(out.begin(), out.end());
  return out;
}

bool TestFolder::has_lock_file(const std::wstring& rel) const {
  for (const std::wstring& name : names_in(rel)) {
    // compare returns 0 when the name starts with the 12 characters of "~unlha-lock-".
    if (name.compare(0, 12, L"~unlha-lock-") == 0) return true;
  }
  return false;
}

// ---- ScopedEnv

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // With no buffer, the call returns the size needed including the NUL, and 0 when the variable is
  // not set.
  const DWORD n = GetEnvironmentVariableA(name, nullptr, 0);
  if (n > 0) {
    std::vector<char> old(n);
    // On success the second call returns the length without the NUL, less than n; otherwise the
    // old value is not kept and the destructor removes the variable.
    if (GetEnvironmentVariableA(name, old.data(), n) < n) {
      old_ = old.data();
      had_old_ = true;
    }
  }
  SetEnvironmentVariableA(name, value);
}

// Passing nullptr deletes the variable, so one that was not set before is unset again.
ScopedEnv::~ScopedEnv() { SetEnvironmentVariableA(name_.c_str(), had_old_ ? old_.c_str() : nullptr); }

// ---- Gates

namespace {

// Longer than any one wait of the test: the wait the test is in fails first and names
// what it waited for; the CallThread then opens the gate on its way out.
const DWORD kGatePatienceMs = 2 * kPatienceMs;

}  // namespace

void TestFolder::link_on_host(const std::wstring& target, const std::wstring& link) {
  const std::string at = unix_name(dir_);
  // unix_name has already added a failure when it returns empty, so this only stops the method.
  ASSERT_FALSE(at.empty());
  // Unix names are UTF-8 here (LANG=ja_JP.UTF-8).
  std::wstring folder(at.size(), L'\0');
  // UTF-8 never takes more UTF-16 units than it has bytes, so at.size() units suffice; the call
  // returns 0 on failure, which leaves folder empty.
  folder.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, at.data(), static_cast<int>(at.size()), &folder[0],
                                                        static_cast<int>(folder.size()))));
  ASSERT_FALSE(folder.empty()) << "the folder's Unix name is no UTF-8: " << at;
  if (folder.back() != L'/') folder += L'/';
  std::wstring unix_link = folder + link;
  // Backslashes become '/' so the host's ln gets a Unix path.
  for (wchar_t& c : unix_link) c = c == L'\\' ? L'/' : c;
  // The link is recorded before ln starts, so the destructor removes it even if a later step
  // fails.
  host_links_.push_back(unix_link);
  host_link_names_.push_back(link);
  ASSERT_TRUE(start_on_host(L"/bin/ln -s \"" + target + L"\" \"" + unix_link + L"\""))
      << "cannot start /bin/ln through Wine: " << GetLastError();
  // ln gives no handle to wait on, so the wait is for Wine to show the link's name.
  ASSERT_TRUE(wait_for("the link " + ansi(link) + " that /bin/ln makes", [&] { return exists(link); }));
}

std::string unix_name(const std::wstring& windows_path) {
  typedef char*(CDECL * UnixName)(LPCWSTR);
  // wine_get_unix_file_name is exported by Wine's kernel32 and returns a string from the process
  // heap, freed below with HeapFree.
  UnixName to_unix = reinterpret_cast<UnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) {
    ADD_FAILURE() << "these tests run under Wine: kernel32 has no wine_get_unix_file_name";
    return std::string();
  }
  char* name = to_unix(windows_path.c_str());
  if (!name) {
    ADD_FAILURE() << "no Unix name for " << ansi(windows_path);
    return std::string();
  }
  std::string s = name;
  HeapFree(GetProcessHeap(), 0, name);
  return s;
}

bool start_on_host(std::wstring line) {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  // CreateProcessW may write into its command line, which is why line is taken by value and passed
  // as a writable buffer; both handles are closed at once.
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

std::atomic<Gate*> Gate::current_{nullptr};

Gate::Gate(const Library& lib, Held held)
    : held_(held),
      open_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      hook_("kernel32.dll", held == Held::reads ? "ReadFile" : "WriteFile",
            held == Held::reads ? HookTarget(&gated_read) : HookTarget(&gated_write), lib.module()) {
  // Set after the hook is installed; until then hooked calls see nullptr and go straight through.
  current_ = this;
}

Gate::~Gate() {
  // Opened first, so a call still held goes on before current_ is cleared and the hook is removed.
  open();
  current_ = nullptr;
  EXPECT_FALSE(kept_waiting_.load()) << "a call waited " << kGatePatienceMs / 1000 << " s at the "
                                     << (held_ == Held::reads ? "read" : "write") << " gate for the test to open it";
  CloseHandle(open_);
}

void Gate::pass() {
  // Counted before the wait, so reached() already shows a call waiting at the gate.
  ++reached_;
  // The event is manual-reset: once opened, every later call passes without waiting.
  if (WaitForSingleObject(open_, kGatePatienceMs) != WAIT_OBJECT_0) {
    kept_waiting_ = true;
    open();  // the calls after it go on at once
  }
}

BOOL WINAPI Gate::gated_read(HANDLE h, LPVOID buffer, DWORD nbytes, LPDWORD done, LPOVERLAPPED overlapped) {
  // current_ is read once, so the gate tested is the one passed.
  if (Gate* gate = current_) gate->pass();
  return ReadFile(h, buffer, nbytes, done, overlapped);
}

BOOL WINAPI Gate::gated_write(HANDLE h, LPCVOID data, DWORD nbytes, LPDWORD done, LPOVERLAPPED overlapped) {
  if (Gate* gate = current_) gate->pass();
  return WriteFile(h, data, nbytes, done, overlapped);
}

// ---- The progress window and calls on a thread of their own

const char kProgressClass[] = "ZuboUnlhaProgress";

bool is_progress_window(HWND hwnd) {
  char name[64];
  // GetClassNameA returns 0 on failure; a longer name is cut to 63 characters and cannot match the
  // shorter class name.
  return GetClassNameA(hwnd, name, sizeof name) && std::strcmp(name, kProgressClass) == 0;
}

namespace {

constexpr UINT kRunPosted = WM_APP + 1;
const char kOwnerClass[] = "UnlhaTestOwner";

}  // namespace

CallThread::CallThread(UnlhaProc unlha, const std::string& line, Gate* gate, Owner owner, Watch* watch) : gate_(gate) {
  thread_ = std::thread([this, unlha, line, owner, watch] {
    // Stored first, so wait_for_progress_window can list this thread's windows.
    thread_id_ = GetCurrentThreadId();
    HWND w = nullptr;
    if (owner == Owner::window) {
      WNDCLASSA wc = {};
      wc.lpfnWndProc = owner_proc;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = kOwnerClass;
      RegisterClassA(&wc);  // once a process: a second time fails and changes nothing
      // The owner is made on this thread, so messages posted to it are handled only on this thread
      // while the call runs.
      w = CreateWindowExA(0, kOwnerClass, "owner", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, wc.hInstance, nullptr);
      owner_ = w;
    }
    if (watch) watch->begin(w);
    // The call gets no output buffer and a size of zero.
    result_ = unlha(w, line.c_str(), nullptr, 0);
    if (watch) watch->end(w);
    if (w) {
      // Read before the window is destroyed: whether the owner is enabled once the call has
      // returned.
      owner_enabled_after_ = IsWindowEnabled(w) != FALSE;
      DestroyWindow(w);
    }
    // Set last, after result_ is written, so a thread that sees ended() true also sees the result.
    ended_ = true;
  });
}

CallThread::~CallThread() {
  // Opened before the join, so a call held at the gate can return.
  if (gate_) gate_->open();
  join();
}

LRESULT CALLBACK CallThread::owner_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETCURSOR) {
    // The class has no cursor of its own, so cursor requests are answered with the arrow here.
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    return TRUE;
  }
  if (msg == kRunPosted) {
    (*reinterpret_cast<std::function<void()>*>(lp))();
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

BOOL CALLBACK CallThread::find_progress(HWND hwnd, LPARAM found) {
  // Returning TRUE goes on with the enumeration; FALSE stops it at the first visible progress
  // window.
  if (!is_progress_window(hwnd) || !IsWindowVisible(hwnd)) return TRUE;
  *reinterpret_cast<HWND*>(found) = hwnd;
  return FALSE;
}

::testing::AssertionResult CallThread::wait_for_progress_window(HWND& window) const {
  window = nullptr;
  ::testing::AssertionResult shown = wait_for("the call's progress window", [&] {
    // Thread 0 would stand for every thread: look once the calling thread has begun.
    if (const DWORD id = thread_id_) EnumThreadWindows(id, find_progress, reinterpret_cast<LPARAM>(&window));
    // The wait ends when the window shows or the call ends without one.
    return window != nullptr || ended();
  });
  if (!shown) return shown;
  if (!window) {
    char code[16];
    wsprintfA(code, "0x%04X", static_cast<unsigned>(result_));
    return ::testing::AssertionFailure() << "waited for the call's progress window: the call ended first (result "
                                         << code << ")";
  }
  return shown;
}

void CallThread::post_to_owner(std::function<void()> fn) {
  // owner_ is null when the call has no owner, or before the thread has made its window.
  const HWND owner = owner_;
  if (!owner) {
    ADD_FAILURE() << "the call has no owner window to run anything in";
    return;
  }
  std::function<void()>* posted;
  {
    std::lock_guard<std::mutex> lock(posted_mu_);
    posted_.push_back(std::move(fn));
    // A list keeps each element's address valid across later push_back calls; the mutex covers
    // posts from several threads.
    posted = &posted_.back();
  }
  PostMessageA(owner, kRunPosted, 0, reinterpret_cast<LPARAM>(posted));
}

void CallThread::give(HWND progress, UINT msg, WPARAM wp) {
  PostMessageA(progress, msg, wp, 0);
  // The owner's message comes after the input in the same queue: the input has been
  // handled before the library reads on.
  Gate* gate = gate_;
  // The gate pointer is copied into the lambda, so it does not reach through this object.
  if (gate) post_to_owner([gate] { gate->open(); });
}

int CallThread::join() {
  // After an earlier join, the stored result is returned again.
  if (!thread_.joinable()) return result_;
  const ::testing::AssertionResult returned = wait_for("the call to return", [this] { return ended(); });
  if (!returned) {
    // The thread still runs on this object: the test cannot go on, nor end normally.
    ADD_FAILURE() << returned.message();
    // The output is flushed so the failure's message is written before the process ends.
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 1);
  }
  thread_.join();
  return result_;
}

}  // namespace dll_test

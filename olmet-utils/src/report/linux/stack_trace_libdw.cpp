// Stack capture on Linux: libdw (loaded on first use) names each frame of the
// walked stack from the debug information on this machine.
#include "report/stack_trace.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dlfcn.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "report/linux/descriptor.h"
#include "report/stack_walk.h"

namespace olmet::report {
namespace {

// libdw is loaded on first use, so that a run that asks for no trace never
// pays for mapping it.
struct Libdw {
  decltype(&::dwfl_begin) begin = nullptr;
  decltype(&::dwfl_end) end = nullptr;
  decltype(&::dwfl_linux_proc_report) linux_proc_report = nullptr;
  decltype(&::dwfl_report_end) report_end = nullptr;
  decltype(&::dwfl_linux_proc_find_elf) linux_proc_find_elf = nullptr;
  decltype(&::dwfl_build_id_find_debuginfo) build_id_find_debuginfo = nullptr;
  decltype(&::dwfl_addrmodule) addrmodule = nullptr;
  decltype(&::dwfl_module_getdwarf) module_getdwarf = nullptr;
  decltype(&::dwarf_getalt) getalt = nullptr;
  decltype(&::dwarf_new_oom_handler) new_oom_handler = nullptr;
  decltype(&::dwfl_module_addrdie) module_addrdie = nullptr;
  decltype(&::dwfl_module_addrname) module_addrname = nullptr;
  decltype(&::dwarf_getscopes) getscopes = nullptr;
  decltype(&::dwarf_getscopes_die) getscopes_die = nullptr;
  decltype(&::dwarf_tag) tag = nullptr;
  decltype(&::dwarf_attr) attr = nullptr;
  decltype(&::dwarf_attr_integrate) attr_integrate = nullptr;
  decltype(&::dwarf_formstring) formstring = nullptr;
  decltype(&::dwarf_formudata) formudata = nullptr;
  decltype(&::dwarf_formref_die) formref_die = nullptr;
  decltype(&::dwarf_getsrc_die) getsrc_die = nullptr;
  decltype(&::dwarf_linesrc) linesrc = nullptr;
  decltype(&::dwarf_lineno) lineno = nullptr;
  decltype(&::dwarf_getsrcfiles) getsrcfiles = nullptr;
  decltype(&::dwarf_filesrc) filesrc = nullptr;
};

template <typename Function>
bool bind(void* library, const char* name, Function& target) {
  target = reinterpret_cast<Function>(dlsym(library, name));
  return target != nullptr;
}

std::unique_ptr<const Libdw> load_libdw() {
  // A report must never reach the network. The callbacks below never lead
  // libdw to its download client (see Symboliser); clearing the server list
  // as well means that a libdw which found another way to it would still
  // have no server to ask. Cleared before the library is even mapped.
  unsetenv("DEBUGINFOD_URLS");
  void* library = dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr)
    return nullptr;
  auto lib = std::make_unique<Libdw>();
  const bool complete =
      bind(library, "dwfl_begin", lib->begin) &&
      bind(library, "dwfl_end", lib->end) &&
      bind(library, "dwfl_linux_proc_report", lib->linux_proc_report) &&
      bind(library, "dwfl_report_end", lib->report_end) &&
      bind(library, "dwfl_linux_proc_find_elf", lib->linux_proc_find_elf) &&
      bind(library, "dwfl_build_id_find_debuginfo",
           lib->build_id_find_debuginfo) &&
      bind(library, "dwfl_addrmodule", lib->addrmodule) &&
      bind(library, "dwfl_module_getdwarf", lib->module_getdwarf) &&
      bind(library, "dwarf_getalt", lib->getalt) &&
      bind(library, "dwarf_new_oom_handler", lib->new_oom_handler) &&
      bind(library, "dwfl_module_addrdie", lib->module_addrdie) &&
      bind(library, "dwfl_module_addrname", lib->module_addrname) &&
      bind(library, "dwarf_getscopes", lib->getscopes) &&
      bind(library, "dwarf_getscopes_die", lib->getscopes_die) &&
      bind(library, "dwarf_tag", lib->tag) &&
      bind(library, "dwarf_attr", lib->attr) &&
      bind(library, "dwarf_attr_integrate", lib->attr_integrate) &&
      bind(library, "dwarf_formstring", lib->formstring) &&
      bind(library, "dwarf_formudata", lib->formudata) &&
      bind(library, "dwarf_formref_die", lib->formref_die) &&
      bind(library, "dwarf_getsrc_die", lib->getsrc_die) &&
      bind(library, "dwarf_linesrc", lib->linesrc) &&
      bind(library, "dwarf_lineno", lib->lineno) &&
      bind(library, "dwarf_getsrcfiles", lib->getsrcfiles) &&
      bind(library, "dwarf_filesrc", lib->filesrc);
  if (!complete) {
    dlclose(library);
    return nullptr;
  }
  // The library stays mapped for the rest of the process: a second trace
  // reuses it, and nothing is gained by unmapping it before exit.
  return lib;
}

// Null when libdw cannot be loaded; a trace then has no entries.
const Libdw* libdw() {
  static const std::unique_ptr<const Libdw> lib = load_libdw();
  return lib.get();
}

// libdw's own answer to an exhausted memory pool is to print a line and exit
// with status 1, which would lose the report being written and, for a crash,
// the abort. Its handler must not return, so ours leaves libdw by throwing:
// the frames unwound are libdw's (C, built with unwind tables) and the
// Symboliser's, which catches it. The session is then abandoned, never ended
// or used again, since libdw was stopped in the middle of its work.
struct LibdwOutOfMemory {};
bool libdw_exhausted = false;

// The GNU spelling, since libdw's handler type carries it and clang counts it
// as part of the function's type.
__attribute__((noreturn)) void on_libdw_out_of_memory() {
  libdw_exhausted = true;
  throw LibdwOutOfMemory{};
}

// Under an address-space limit the stack cannot grow once the limit is
// reached, and libdw keeps frames of up to 150 KiB on it (the line table
// reader); a frame that cannot grow faults, and the report is lost. So the
// stack is grown before libdw runs, while that is known to fit, or libdw is
// not run.
constexpr std::size_t symboliser_stack = 512 * 1024;
// Not every allocation of libdw comes from the pool its out-of-memory handler
// guards: when one of its hash tables cannot grow, Debian 12's libdw fails an
// assertion and aborts, and Debian 13's faults, and the report is lost. With
// this much room besides the stack, no address-space limit tried (every
// 64 KiB, on both) reached one of those; short of it libdw is not run, and
// the trace has no entries.
constexpr std::size_t symboliser_heap = 1024 * 1024;

// The address space the process holds, as the limit counts it.
std::optional<std::size_t> mapped_bytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  const Descriptor closer(fd);
  char text[128];
  const ssize_t got = read(fd, text, sizeof text);
  if (got <= 0)
    return std::nullopt;
  std::size_t pages = 0;
  const auto [end, ec] = std::from_chars(text, text + got, pages);
  if (ec != std::errc() || end == text)
    return std::nullopt;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Touches `symboliser_stack` bytes of stack below the caller, from the top
// down as the stack grows, so that the mapping covers them from now on.
[[gnu::noinline]] unsigned char grow_stack() {
  volatile unsigned char area[symboliser_stack];
  for (std::size_t offset = symboliser_stack; offset > 0; offset -= 4096)
    area[offset - 1] = 0;
  area[0] = 0;
  return area[0];
}

bool make_stack_room() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return true;
  const std::optional<std::size_t> used = mapped_bytes();
  if (!used || *used + symboliser_stack + symboliser_heap > limit.rlim_cur)
    return false;
  (void)grow_stack();
  return true;
}

// A symbol-table name without its version ("__libc_start_main@@GLIBC_2.34").
std::string symbol_name(const char* symbol) {
  const std::string_view text = symbol;
  return demangle(std::string(text.substr(0, text.find('@'))).c_str());
}

bool is_function_scope(int tag) {
  return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine ||
         tag == DW_TAG_entry_point;
}

// Debug information comes from this machine alone. libdw's standard debuginfo
// callback (dwfl_standard_find_debuginfo) ends in its download client: for any
// file without local debug information it loads libdebuginfod, with curl, TLS
// and the rest of their libraries, into this process, whatever the
// environment says, and asks the servers in DEBUGINFOD_URLS. The build-ID
// lookup under /usr/lib/debug, which is how distributions install debug
// information, never does; nor does dwfl_linux_proc_find_elf, which opens the
// mapped files themselves.
class Symboliser {
 public:
  explicit Symboliser(const Libdw& lib) : lib_(lib) {
    dwfl_ = lib_.begin(&callbacks_);
    if (dwfl_ == nullptr)
      return;
    if (lib_.linux_proc_report(dwfl_, getpid()) != 0 ||
        lib_.report_end(dwfl_, nullptr, nullptr) != 0) {
      lib_.end(dwfl_);
      dwfl_ = nullptr;
    }
  }
  ~Symboliser() {
    if (dwfl_ != nullptr)
      lib_.end(dwfl_);
  }
  Symboliser(const Symboliser&) = delete;
  Symboliser& operator=(const Symboliser&) = delete;

  // Appends the entries of one machine frame, innermost inlined function
  // first; a frame with no symbol information adds none. Throws
  // LibdwOutOfMemory, having appended nothing for the frame.
  void add_entries(std::uintptr_t pc, StackTrace& out) const {
    if (dwfl_ == nullptr)
      return;
    Dwfl_Module* module = lib_.addrmodule(dwfl_, pc);
    if (module == nullptr)
      return;
    guard_memory(module);
    const char* symbol = lib_.module_addrname(module, pc);
    Dwarf_Addr bias = 0;
    StackTrace found;
    Dwarf_Die* cu = lib_.module_addrdie(module, pc, &bias);
    if (cu != nullptr)
      add_dwarf_entries(*cu, pc - bias, symbol, found);
    if (found.empty() && symbol != nullptr)
      found.push_back(StackEntry{symbol_name(symbol), std::nullopt,
                                 std::nullopt, std::nullopt});
    out.insert(out.end(), std::make_move_iterator(found.begin()),
               std::make_move_iterator(found.end()));
  }

  // After LibdwOutOfMemory: the session is left as it is, not ended.
  void abandon() { dwfl_ = nullptr; }

 private:
  // Installs our out-of-memory handler on the module's debug information
  // before anything is read from it, and on the file it shares strings and
  // types with, if any. Loading them only opens files; libdw's pool is first
  // used by the lookups that follow.
  void guard_memory(Dwfl_Module* module) const {
    Dwarf_Addr bias = 0;
    Dwarf* dwarf = lib_.module_getdwarf(module, &bias);
    if (dwarf == nullptr)
      return;
    lib_.new_oom_handler(dwarf, on_libdw_out_of_memory);
    if (Dwarf* shared = lib_.getalt(dwarf))
      lib_.new_oom_handler(shared, on_libdw_out_of_memory);
  }

  // Walks the concrete scopes around `address` outward: each function scope
  // is one entry; the innermost takes its position from the line table, each
  // outer one from the call site recorded on the inlined scope inside it.
  void add_dwarf_entries(Dwarf_Die& cu, Dwarf_Addr address, const char* symbol,
                         StackTrace& out) const {
    Dwarf_Die* found = nullptr;
    const int found_count = lib_.getscopes(&cu, address, &found);
    if (found_count <= 0) {
      std::free(found);
      return;
    }
    // dwarf_getscopes continues past an inlined scope into its abstract
    // origin's parents; the callers come from the concrete tree instead.
    Dwarf_Die innermost = found[0];
    std::free(found);
    Dwarf_Die* scopes = nullptr;
    const int count = lib_.getscopes_die(&innermost, &scopes);
    if (count <= 0) {
      std::free(scopes);
      return;
    }
    // Owned by the caller from here, so that a throw from libdw frees it.
    const std::unique_ptr<Dwarf_Die, decltype(&std::free)> owned(scopes,
                                                                 &std::free);

    Dwarf_Files* files = nullptr;
    if (lib_.getsrcfiles(&cu, &files, nullptr) != 0)
      files = nullptr;
    std::optional<std::string> directory;
    Dwarf_Attribute directory_attribute;
    if (const char* text = lib_.formstring(
            lib_.attr(&cu, DW_AT_comp_dir, &directory_attribute)))
      directory = text;

    StackEntry entry;
    if (Dwarf_Line* row = lib_.getsrc_die(&cu, address)) {
      if (const char* file = lib_.linesrc(row, nullptr, nullptr))
        entry.file = file;
      int line = 0;
      if (lib_.lineno(row, &line) == 0 && line > 0)
        entry.line = static_cast<unsigned>(line);
    }
    for (int i = 0; i < count; ++i) {
      Dwarf_Die* scope = &scopes[i];
      const int tag = lib_.tag(scope);
      if (!is_function_scope(tag))
        continue;
      // The out-of-line function owns the machine code at the address, so
      // the symbol table names it even where DWARF gives no linkage name.
      const bool outermost = tag != DW_TAG_inlined_subroutine;
      entry.function = function_name(scope, outermost ? symbol : nullptr);
      if (entry.file)
        entry.directory = directory;
      // A scope that yields neither name nor position tells nothing.
      if (entry.function || entry.file || entry.line)
        out.push_back(entry);
      if (outermost)
        break;
      entry = StackEntry{};
      Dwarf_Attribute attribute;
      Dwarf_Word value = 0;
      if (files != nullptr &&
          lib_.formudata(lib_.attr(scope, DW_AT_call_file, &attribute),
                         &value) == 0) {
        if (const char* file = lib_.filesrc(files, value, nullptr, nullptr))
          entry.file = file;
      }
      if (lib_.formudata(lib_.attr(scope, DW_AT_call_line, &attribute),
                         &value) == 0 &&
          value > 0)
        entry.line = static_cast<unsigned>(value);
    }
  }

  std::optional<std::string> function_name(Dwarf_Die* scope,
                                           const char* symbol) const {
    Dwarf_Attribute attribute;
    for (const int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
      if (const char* linkage =
              lib_.formstring(lib_.attr_integrate(scope, name, &attribute)))
        return demangle(linkage);
    }
    // Functions with internal linkage and lambdas have no linkage name in
    // DWARF, but the symbol table keeps them mangled, thus qualified.
    if (symbol != nullptr && std::string_view(symbol).starts_with("_Z"))
      return symbol_name(symbol);
    // Without either, the declaration's enclosing namespaces and classes
    // qualify the plain name when the debug information records them.
    if (const char* plain =
            lib_.formstring(lib_.attr_integrate(scope, DW_AT_name, &attribute)))
      return qualify(scope) + plain;
    if (symbol != nullptr)
      return symbol_name(symbol);
    return std::nullopt;
  }

  // "outer::inner::" for the namespaces and named classes around the
  // declaration of `scope`, as far as the debug information describes them.
  std::string qualify(Dwarf_Die* scope) const {
    Dwarf_Die declaration = *scope;
    for (const int link : {DW_AT_abstract_origin, DW_AT_specification}) {
      Dwarf_Attribute attribute;
      Dwarf_Die target;
      if (lib_.attr(&declaration, link, &attribute) != nullptr &&
          lib_.formref_die(&attribute, &target) != nullptr)
        declaration = target;
    }
    Dwarf_Die* parents = nullptr;
    const int count = lib_.getscopes_die(&declaration, &parents);
    const std::unique_ptr<Dwarf_Die, decltype(&std::free)> owned(parents,
                                                                 &std::free);
    std::string prefix;
    for (int i = 1; i < count; ++i) {
      const int tag = lib_.tag(&parents[i]);
      const bool is_namespace = tag == DW_TAG_namespace;
      if (!is_namespace && tag != DW_TAG_class_type &&
          tag != DW_TAG_structure_type && tag != DW_TAG_union_type)
        break;
      Dwarf_Attribute attribute;
      const char* name = lib_.formstring(
          lib_.attr_integrate(&parents[i], DW_AT_name, &attribute));
      if (name == nullptr && !is_namespace)
        break;
      prefix.insert(
          0,
          std::string(name != nullptr ? name : "(anonymous namespace)") + "::");
    }
    return prefix;
  }

  const Libdw& lib_;
  char* debuginfo_path_ = nullptr;
  const Dwfl_Callbacks callbacks_{lib_.linux_proc_find_elf,
                                  lib_.build_id_find_debuginfo, nullptr,
                                  &debuginfo_path_};
  Dwfl* dwfl_ = nullptr;
};

}  // namespace

StackTrace capture_stack_trace() {
  const std::vector<std::uintptr_t> frames = walk_stack();

  // Without libdw no frame has any symbol information, and such frames give
  // no entries.
  StackTrace trace;
  const Libdw* lib = libdw();
  if (lib == nullptr || libdw_exhausted || !make_stack_room())
    return trace;
  Symboliser symboliser(*lib);
  try {
    for (const std::uintptr_t pc : frames)
      symboliser.add_entries(pc, trace);
  } catch (const LibdwOutOfMemory&) {
    // The frames named so far stay; the rest have no symbol information.
    symboliser.abandon();
  }
  return trace;
}

}  // namespace olmet::report

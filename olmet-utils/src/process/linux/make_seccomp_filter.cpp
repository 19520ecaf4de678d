// Makes, at build time, the seccomp filters that confine the program, and
// writes them as a header of constant tables. The rules are given to
// libseccomp, which makes the filter for the architecture this program runs
// on (the build's target, run under its emulator when cross-building);
// building them at every run would cost more than the rest of a one-key run.
// Usage: make_seccomp_filter OUTPUT_HEADER
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

// The kernel's own termios, for the terminal query's request number: where
// that number encodes the size of what it fills (_IOR on powerpc), it is the
// size of the kernel's layout, which is not the C library's (<termios.h>,
// with more control characters there) and must not meet it in this file.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include "process/linux/seccomp_filter_layout.h"

namespace olmet::process {
namespace {

using seccomp_filter::process_id_placeholder;
using seccomp_filter::source_folder_placeholder;

constexpr scmp_arg_cmp arg_is(unsigned int arg, scmp_datum_t value) {
  return {arg, SCMP_CMP_EQ, value, 0};
}

// None of `bits` set.
constexpr scmp_arg_cmp arg_lacks(unsigned int arg, scmp_datum_t bits) {
  return {arg, SCMP_CMP_MASKED_EQ, bits, 0};
}

// Of `mask`, exactly the bits of `value` set.
constexpr scmp_arg_cmp arg_masked(unsigned int arg, scmp_datum_t mask,
                                  scmp_datum_t value) {
  return {arg, SCMP_CMP_MASKED_EQ, mask, value};
}

// What makes a mapping reach beyond the process: another process, or the file
// under it, sees what is written to a shared one. MAP_SHARED_VALIDATE holds
// this bit too. Any other mapping type (private, or glibc's droppable one on
// newer systems) stays the process's own.
constexpr scmp_datum_t shared_mapping = MAP_SHARED;

// Every flag with which an open could change a file or make one: the
// access mode's write bits, creation, truncation, appending, and an
// unnamed temporary file (whose own flag is O_TMPFILE less O_DIRECTORY).
constexpr scmp_datum_t opens_for_change =
    O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND | (O_TMPFILE & ~O_DIRECTORY);

// A filter under construction; the first refused rule spoils it, and a
// spoiled filter gives no program, which fails the build.
class Filter {
 public:
  Filter() : context_(seccomp_init(SCMP_ACT_KILL_PROCESS)) {
    // Another architecture's entry (i386's int 0x80, x32's numbers) reads
    // its arguments from other registers and numbers its calls otherwise:
    // none is taken.
    ok_ = context_ != nullptr &&
          seccomp_attr_set(context_, SCMP_FLTATR_ACT_BADARCH,
                           SCMP_ACT_KILL_PROCESS) == 0;
  }
  ~Filter() { seccomp_release(context_); }

  // The calls' numbers checked as a binary tree, not one after another: the
  // kernel emulates the filter for every call number when it takes it (to
  // know which calls it may let through without running it), and runs it
  // for the others at each call.
  void search_by_halves() {
    ok_ = ok_ && seccomp_attr_set(context_, SCMP_FLTATR_CTL_OPTIMIZE, 2) == 0;
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Allows `call` when every one of `conditions` holds. A call this
  // architecture does not have (libseccomp numbers it below zero) has nothing
  // to allow.
  void allow(int call, std::initializer_list<scmp_arg_cmp> conditions = {}) {
    if (!ok_ || call < 0)
      return;
    ok_ = seccomp_rule_add_array(context_, SCMP_ACT_ALLOW, call,
                                 static_cast<unsigned int>(conditions.size()),
                                 conditions.begin()) == 0;
  }

  // The filter as the kernel takes it, or nothing if a rule was refused.
  std::vector<sock_filter> program() const {
    if (!ok_)
      return {};
    std::FILE* file = std::tmpfile();
    if (file == nullptr || seccomp_export_bpf(context_, fileno(file)) != 0) {
      if (file != nullptr)
        std::fclose(file);
      return {};
    }
    std::rewind(file);
    std::vector<sock_filter> instructions;
    sock_filter instruction;
    while (std::fread(&instruction, sizeof instruction, 1, file) == 1)
      instructions.push_back(instruction);
    std::fclose(file);
    return instructions;
  }

 private:
  scmp_filter_ctx context_;
  bool ok_ = false;
};

// New memory that is neither shared nor executable, nor a file's. 32-bit x86
// and ARM map through mmap2 (offsets in pages; 32-bit ARM has no mmap at
// all), with the protection and the flags in the same places.
void allow_private_mappings(Filter& filter) {
#if defined(__s390x__)
  // s390x passes mmap's six arguments in a block of memory, whose address
  // is the call's one argument: a filter, which sees registers only, cannot
  // read the protection or the flags, and a condition on the registers
  // would test whatever they happen to hold. The call is allowed as it
  // stands; mprotect, whose arguments are registers, still refuses to make
  // memory executable. What a mapping can still reach there is in
  // docs/threat-model.md.
  filter.allow(SCMP_SYS(mmap));
#else
  for (const int call : {SCMP_SYS(mmap), SCMP_SYS(mmap2)})
    filter.allow(call,
                 {arg_lacks(2, PROT_EXEC),
                  arg_masked(3, shared_mapping | MAP_ANONYMOUS, MAP_ANONYMOUS)});
#endif
}

// What every run makes once started: the terminal check, the random draw,
// its two streams, the stop signals and their grace, its own end by signal,
// and memory that is neither shared nor executable.
void allow_run(Filter& filter) {
  const scmp_datum_t self = process_id_placeholder;
  for (const scmp_datum_t stream : {1, 2}) {
    filter.allow(SCMP_SYS(ioctl), {arg_is(0, stream), arg_is(1, TCGETS)});
    filter.allow(SCMP_SYS(write), {arg_is(0, stream)});
    filter.allow(SCMP_SYS(writev), {arg_is(0, stream)});
  }
  filter.allow(SCMP_SYS(getrandom));
  // A stalled or hung-up stream is waited on (ppoll on architectures
  // without poll).
  filter.allow(SCMP_SYS(poll));
  filter.allow(SCMP_SYS(ppoll));
  filter.allow(SCMP_SYS(rt_sigaction));
  filter.allow(SCMP_SYS(rt_sigprocmask));
  filter.allow(SCMP_SYS(rt_sigreturn));
  filter.allow(SCMP_SYS(restart_syscall));
  // The grace after a stop: alarm, which glibc makes setitimer where the
  // kernel has no alarm.
  filter.allow(SCMP_SYS(alarm));
  filter.allow(SCMP_SYS(setitimer));
  // An abort or a stop ends the process by a signal it sends itself, and
  // only itself: the process has one thread, whose id is the process's.
  filter.allow(SCMP_SYS(getpid));
  filter.allow(SCMP_SYS(gettid));
  filter.allow(SCMP_SYS(tgkill), {arg_is(0, self), arg_is(1, self)});
  filter.allow(SCMP_SYS(kill), {arg_is(0, self)});
  filter.allow(SCMP_SYS(exit_group));
  filter.allow(SCMP_SYS(exit));
  allow_private_mappings(filter);
  filter.allow(SCMP_SYS(mprotect), {arg_lacks(2, PROT_EXEC)});
  filter.allow(SCMP_SYS(munmap));
  filter.allow(SCMP_SYS(mremap));
  filter.allow(SCMP_SYS(brk));
  filter.allow(SCMP_SYS(madvise));
}

// What a stack trace adds once its symbols are read (before the filter):
// the unwinder's lock, in case it is ever contended. No file is opened.
void allow_trace(Filter& filter) {
  filter.allow(SCMP_SYS(futex));
  // The same with 64-bit times, which a 32-bit glibc makes for a timed
  // wait.
  filter.allow(SCMP_SYS(futex_time64));
}

// What source excerpts add: files opened for reading relative to the source
// folder's descriptor alone, which the program puts in place of the
// placeholder (an absolute path ignores the descriptor: Landlock, where the
// kernel has it, keeps those beneath the folder too), their status, read
// through the path or the descriptor, their bytes, and their close.
void allow_excerpts(Filter& filter) {
  const scmp_datum_t folder = source_folder_placeholder;
  filter.allow(SCMP_SYS(openat),
               {arg_is(0, folder), arg_lacks(2, opens_for_change)});
  // glibc 2.36 makes fstatat newfstatat on 64-bit machines, and statx on
  // 32-bit ones, fstatat64 where the kernel has no statx.
  for (const int call :
       {SCMP_SYS(newfstatat), SCMP_SYS(statx), SCMP_SYS(fstatat64)})
    filter.allow(call, {arg_is(0, folder)});
  // The descriptor's own status, in the kernel's layout (fstat64 on 32-bit
  // machines): it names no path.
  filter.allow(SCMP_SYS(fstat));
  filter.allow(SCMP_SYS(fstat64));
  filter.allow(SCMP_SYS(read));
  filter.allow(SCMP_SYS(close));
}

// How many instructions compare with `placeholder`, which the program
// replaces by its process id or a descriptor.
std::size_t placeholders(const std::vector<sock_filter>& program,
                         std::uint32_t placeholder) {
  std::size_t count = 0;
  for (const sock_filter& instruction : program) {
    if (instruction.code == (BPF_JMP | BPF_JEQ | BPF_K) &&
        instruction.k == placeholder)
      ++count;
  }
  return count;
}

void write_table(std::ofstream& out, const char* name,
                 const std::vector<sock_filter>& program) {
  out << "inline constexpr sock_filter " << name << "[] = {\n";
  for (const sock_filter& instruction : program) {
    out << "    {0x" << std::hex << instruction.code << ", " << std::dec
        << static_cast<unsigned>(instruction.jt) << ", "
        << static_cast<unsigned>(instruction.jf) << ", 0x" << std::hex
        << instruction.k << std::dec << "},\n";
  }
  out << "};\n";
}

}  // namespace
}  // namespace olmet::process

int main(int argc, char** argv) {
  using namespace olmet::process;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seccomp_filter OUTPUT_HEADER\n");
    return 2;
  }
  // The filter is for the kernels the program runs on, not for the one
  // building it (an emulator has no seccomp at all): every kernel Debian 12
  // and later ship has the actions of libseccomp's API level 3.
  if (seccomp_api_set(3) != 0) {
    std::fprintf(stderr,
                 "make_seccomp_filter: libseccomp refused API level 3\n");
    return 1;
  }
  enum Kind { untraced, traced, excerpts };
  const char* const names[] = {"untraced", "traced", "excerpts"};
  std::vector<sock_filter> programs[3];
  for (const Kind kind : {untraced, traced, excerpts}) {
    Filter filter;
    if (kind == untraced)
      filter.search_by_halves();
    allow_run(filter);
    if (kind != untraced)
      allow_trace(filter);
    if (kind == excerpts)
      allow_excerpts(filter);
    programs[kind] = filter.program();
    if (programs[kind].empty() ||
        placeholders(programs[kind], process_id_placeholder) == 0 ||
        (kind == excerpts) !=
            (placeholders(programs[kind], source_folder_placeholder) > 0)) {
      std::fprintf(stderr, "make_seccomp_filter: no filter for %s runs\n",
                   names[kind]);
      return 1;
    }
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  const scmp_version* version = seccomp_version();
  out << "// Made by make_seccomp_filter with libseccomp " << version->major
      << "." << version->minor << "." << version->micro
      << ". Not to be edited.\n"
      << "#include <linux/filter.h>\n\n"
      << "namespace olmet::process::seccomp_filter {\n\n";
  for (const Kind kind : {untraced, traced, excerpts}) {
    if (kind != untraced)
      out << "\n";
    write_table(out, names[kind], programs[kind]);
  }
  out << "\n}  // namespace olmet::process::seccomp_filter\n";
  out.close();
  return out ? 0 : 1;
}

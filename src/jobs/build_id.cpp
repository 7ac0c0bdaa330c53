// The running executable's identity: its GNU build-id note, or a digest of its bytes.
#include "jobs/build_id.h"

#include <elf.h>
#include <link.h>

#include <cstring>

#include "base/error.h"
#include "base/sha256.h"

namespace mrb {

namespace {

// The main program's NT_GNU_BUILD_ID note, found through its program headers.
int find_note(struct dl_phdr_info* info, std::size_t, void* data) {
  std::string& out = *static_cast<std::string*>(data);
  if (info->dlpi_name && info->dlpi_name[0]) return 0;  // the main program comes first, unnamed
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
    const char* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      const ElfW(Nhdr)* n = reinterpret_cast<const ElfW(Nhdr)*>(p);
      const char* name = p + sizeof(ElfW(Nhdr));
      const char* desc = name + ((n->n_namesz + 3) & ~3u);
      if (desc + n->n_descsz > end) break;
      if (n->n_type == NT_GNU_BUILD_ID && n->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        static const char* hex = "0123456789abcdef";
        out = "gnu:";
        for (unsigned k = 0; k < n->n_descsz; ++k) {
          const unsigned char c = static_cast<unsigned char>(desc[k]);
          out += hex[c >> 4];
          out += hex[c & 15];
        }
        return 1;
      }
      p = desc + ((n->n_descsz + 3) & ~3u);
    }
  }
  return 1;
}

}  // namespace

std::string executable_build_id() {
  std::string id;
  dl_iterate_phdr(find_note, &id);
  if (!id.empty()) return id;
  try {
    return "sha256:" + sha256_file("/proc/self/exe");
  } catch (const Error&) {
    return "";
  }
}

}  // namespace mrb

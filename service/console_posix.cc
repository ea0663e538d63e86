#include "service/console.h"

namespace quilvane::service {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

const char* HostUsage() {
  return "  quilvane                   roda como daemon (o systemd o inicia assim); SIGTERM o\n"
         "                             para depois do ciclo em andamento\n"
         "  quilvane -INSTALL [-SILENT]    registra a unidade do systemd SrvQuilvane.service\n"
         "  quilvane -UNINSTALL [-SILENT]  remove a unidade\n";
}

}  // namespace quilvane::service

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/process.h"
#include "platform/shown_text.h"
#include "service/command_line.h"
#include "service/console.h"
#include "service/host.h"
#include "service/operator_commands.h"
#include "service/status_command.h"

namespace {

// The lines on running and installing the service come from the host.
constexpr char kUsageTop[] =
    "Quilvane - Sincronizador de Preço de Produtos\n"
    "\n";
constexpr char kUsage[] =
    "  quilvane -CHECK            verifica o que o próximo ciclo precisa, sem alterar nada;\n"
    "                             sai com 1 quando algum item falha\n"
    "  quilvane -ONCE             roda um ciclo agora; sai com 1 quando ele termina em erro\n"
    "  quilvane -EXPORT [ARQUIVO] grava o arquivo de troca do banco local\n"
    "  quilvane -IMPORT ARQUIVO   aplica um arquivo de troca trazido por outro meio (ARQUIVO.SQL,\n"
    "                             ou o próprio DIGITOS.ZIP: descompactado e com a assinatura\n"
    "                             verificada)\n"
    "  quilvane -IMPORT ARQUIVO -DRYRUN  o que a importação faria, desfeito: nada muda\n"
    "  quilvane -IMPORT ARQUIVO -FORCE   aplica também um arquivo assinado mais antigo que o\n"
    "                             último aplicado\n"
    "  quilvane -PACK ARQUIVO     compacta ARQUIVO no arquivo de troca ao lado dele (assinado\n"
    "                             quando Quilvane.key está ao lado do programa)\n"
    "  quilvane -UNPACK ARQUIVO.ZIP [PASTA] [-FORCE]\n"
    "                             extrai todos os membros em PASTA (sem ela: numa pasta nova\n"
    "                             com o nome do arquivo, na pasta atual); nada é extraído se\n"
    "                             algum membro substituiria um arquivo existente (-FORCE\n"
    "                             permite) ou, na pasta do programa, teria o nome de um arquivo\n"
    "                             do próprio Quilvane ou de uma biblioteca (nunca permitido)\n"
    "  quilvane -KEYGEN           cria a chave de assinatura da matriz, Quilvane.key, ao lado\n"
    "                             do programa e mostra a linha ChavePublica= para as filiais\n"
    "  quilvane -STATUS           lê o recibo de cada filial, mostra a tabela e publica\n"
    "                             status.html (ao lado do programa e no servidor de troca)\n"
    "  quilvane -HELP | -VERSION  (também --help, -h, /? e --version)\n"
    "\n"
    "As opções começam com - ou /, em qualquer caixa. Configurações: Quilvane.ini e\n"
    "tolmarc.ini ao lado do programa; log: Quilvane.log ao lado dele.\n";

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  using namespace quilvane::service;
  const CommandLine cl = ParseCommandLine(ProgramArguments(argc, argv));
  // The one place that picks the process's clock and regional settings.
  quilvane::platform::Env& env = quilvane::platform::Env::Default();
  try {
    if (cl.install) return InstallService(cl.silent);
    if (cl.uninstall) return UninstallService(cl.silent);
    if (cl.help) {
      std::printf("%s%s%s", kUsageTop, HostUsage(), kUsage);
      return 0;
    }
    if (cl.version) {
      std::printf("quilvane %s\n", QUILVANE_VERSION);
      return 0;
    }
    if (RefusesUnknownSwitches(cl, quilvane::platform::StartedByServiceManager())) {
      std::fprintf(stderr, "Opção desconhecida: %s\n\n%s%s%s", cl.unknown.front().c_str(),
                   kUsageTop, HostUsage(), kUsage);
      return 2;
    }
    if (cl.check) return CheckCommand(env);
    if (cl.export_args) return ExportCommand(*cl.export_args, env);
    if (cl.import_args) return ImportCommand(*cl.import_args, cl.dry_run, cl.force, env);
    if (cl.dry_run) {
      std::fprintf(stderr, "-DRYRUN acompanha -IMPORT ARQUIVO\n\n%s%s%s", kUsageTop, HostUsage(),
                   kUsage);
      return 2;
    }
    if (cl.unpack_args) return UnpackCommand(*cl.unpack_args, cl.force, env);
    // Without a switch it modifies, -FORCE would pass unnoticed.
    if (cl.force) {
      std::fprintf(stderr, "-FORCE acompanha -IMPORT ARQUIVO ou -UNPACK ARQUIVO.ZIP\n\n%s%s%s",
                   kUsageTop, HostUsage(), kUsage);
      return 2;
    }
    if (cl.keygen) return KeygenCommand();
    if (cl.pack_args) return PackCommand(*cl.pack_args, env);
    if (cl.status_args) return StatusCommand(*cl.status_args, env);
    if (cl.once) return RunOnce(env);
    return RunService(env);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kServiceName,
                 quilvane::platform::ShownLines(e.what()).c_str());
    return 1;
  }
}

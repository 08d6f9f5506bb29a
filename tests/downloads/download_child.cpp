// A program start that downloads one URL into a file under a data root and exits when the
// download ends, so that a test can end the process in the middle of the transfer.
// Arguments: data root, URL, relative path. Exits 0 when the download succeeded.

#include <cstdio>

#include "downloads/download_to_file.h"
#include "shell/app.h"
#include "shell/folders.h"
#include "shell/headless/shell_headless.h"

int main(int argc, char** argv) {
  using namespace vorda;
  if (argc != 4) return 2;
  shell::HeadlessShell shell(shell::folders_from_environment(), nullptr);
  shell::Runtime runtime(2);
  shell::App app(shell, runtime);
  (void)app.data_root_cell().set(argv[1]);
  auto written = downloads::download_url_to_file(app, argv[2], argv[3]);
  if (!written) std::fprintf(stderr, "%s\n", written.error().c_str());
  runtime.shutdown();
  shell.drain();
  return written ? 0 : 1;
}

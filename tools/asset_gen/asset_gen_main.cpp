// vorda-asset-gen <site folder> <output .cpp> <symbol>: embeds a built web interface.

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>

#include "asset_gen/asset_bundle.h"
#include "asset_gen/table_writer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: vorda-asset-gen <site folder> <output .cpp> <symbol>\n";
    return 2;
  }
  try {
    auto bundle = vorda::asset_gen::make_bundle(vorda::asset_gen::read_site(argv[1]));
    auto source = vorda::asset_gen::write_tables(bundle, argv[3]);
    // Written beside the target and renamed, so that a failed run leaves no half file that
    // the build would take as up to date.
    std::string partial = std::string(argv[2]) + ".partial";
    {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << source;
      if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + partial);
    }
    if (std::rename(partial.c_str(), argv[2]) != 0)
      throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "vorda-asset-gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

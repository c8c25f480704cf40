// hlpc: writes Zubo's WinHelp file, or the same help as one HTML page, from
// its UTF-8 help source. The output's name chooses: .html or .htm gives the page.
//   hlpc <source> -o <help file>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "htmlwriter.h"
#include "hlpwriter.h"
#include "source.h"

namespace {

bool IsHtmlName(const std::string& name) {
  for (const char* ending : {".html", ".htm"}) {
    const std::string e = ending;
    if (name.size() < e.size()) continue;
    std::string tail = name.substr(name.size() - e.size());
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == e) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]) != "-o") {
    std::cerr << "usage: hlpc <source> -o <help file>   (a name ending in .html or .htm writes the HTML page)\n";
    return 2;
  }
  const std::string sourceName = argv[1];
  const std::string outputName = argv[3];
  std::ifstream in(sourceName, std::ios::binary);
  if (!in) {
    std::cerr << sourceName << ": cannot be read\n";
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::vector<std::string> errors;
  const hlpc::HelpSource help = hlpc::ParseHelpSource(text, sourceName, errors);
  if (!errors.empty()) {
    for (const std::string& e : errors) std::cerr << e << "\n";
    return 1;
  }
  hlpc::Bytes file;
  try {
    if (IsHtmlName(outputName)) {
      const std::string page = hlpc::WriteHtmlPage(help);
      file.assign(page.begin(), page.end());
    } else {
      file = hlpc::WriteHelpFile(help);
    }
  } catch (const hlpc::WriteError& e) {
    std::cerr << sourceName << (e.line ? ":" + std::to_string(e.line) : std::string()) << ": " << e.what() << "\n";
    return 1;
  }
  // Write beside the target and rename, so that a failed build leaves no half-written file.
  const std::string temporary = outputName + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
      std::cerr << outputName << ": cannot be written\n";
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), outputName.c_str()) != 0) {
    std::cerr << outputName << ": cannot be written\n";
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}

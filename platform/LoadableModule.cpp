#include "platform/LoadableModule.h"

#include "platform/Exception.h"
#include "platform/Process.h"

#include <dlfcn.h>

namespace quarn {

namespace {

std::string PathBesideExecutable(const std::string& fileName)
{
    const std::string executable = ExecutablePath();
    return executable.substr(0, executable.rfind('/') + 1) + fileName;
}

} // namespace

void* LoadModuleEntry(const std::string& fileName, const std::string& entryName)
{
    // An absolute path: the loader then searches nothing. RTLD_NOW makes
    // a symbol the executable lacks an error here, not a crash later.
    const std::string path = PathBesideExecutable(fileName);
    if (!path.starts_with('/'))
        throw Exception("модуль " + fileName + " не найден: путь программы неизвестен");
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        throw Exception("не удалось загрузить модуль " + path + ": " + dlerror());
    void* entry = dlsym(module, entryName.c_str());
    if (!entry)
        throw Exception("в модуле " + path + " нет функции " + entryName);
    return entry;
}

} // namespace quarn

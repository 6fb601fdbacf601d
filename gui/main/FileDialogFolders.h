#pragma once
// Where a file dialog starts: where the user works. The folder last chosen
// in a dialog of the same filter (so the CSV import starts where the export
// wrote), else the open configuration's folder, else the home folder.
#include <map>
#include <string>

namespace quarn {

class TFileDialogFolders {
public:
    // ConfigPath: the open configuration's file ("" for a new one).
    std::string StartFolder(const std::string& filter, const std::string& configPath) const;
    // The file the user chose in a dialog of Filter.
    void Chosen(const std::string& filter, const std::string& path);

private:
    std::map<std::string, std::string> FLast;
};

} // namespace quarn

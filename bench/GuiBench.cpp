// The main window with a large configuration, offscreen: building the tree,
// filling the list for a device of 100,000 tags, a run-mode tick with every
// value changing (on the big device and on one of 100 tags), and the memory
// the window adds; a group of 10,000 tags pasted into the device of 100,000;
// one tag of it moved down, and the OK of its device dialog.
#include "bench/BenchReport.h"
#include "engine/Configuration.h"
#include "engine/Group.h"
#include "engine/SimulationDevice.h"
#include "engine/Tag.h"
#include "foundation/AppSettings.h"
#include "foundation/AppSettingsStore.h"
#include "gui/devices/EditSession.h"
#include "gui/devices/WindowEditHost.h"
#include "gui/main/ConfigEditors.h"
#include "gui/main/MainForm.h"
#include "gui/main/RowsModel.h"
#include "gui/main/WindowedApplication.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItem>
#include <cstdio>
#include <QItemSelectionModel>
#include <QTableView>
#include <cstdlib>
#include <filesystem>

using namespace quarn;

namespace {

TDevice* AddDevice(TConfiguration& config, const std::string& name, int groups, int tags)
{
    auto device = MakeDevice<TSimulationDevice>();
    device->SetName(name);
    std::vector<TGroup*> list;
    for (int g = 0; g < groups; ++g) {
        auto* group = new TGroup;
        group->SetName("G" + std::to_string(g));
        device->Groups().Add(group);
        list.push_back(group);
    }
    for (int i = 0; i < tags; ++i) {
        std::unique_ptr<TTag> tag = device->CreateTag();
        tag->SetName("T" + std::to_string(i));
        tag->SetGroup(list[static_cast<size_t>(i) % list.size()]);
        tag->SetvType(VT_R8);
        device->AddTag(tag.release());
    }
    TDevice* raw = device.get();
    config.Devices().Add(device.release());
    raw->UpdateTagsNames();
    return raw;
}

void ChangeAll(TDevice& device, double value)
{
    for (int i = 0; i < device.Tags().Count(); ++i)
        device.Tags().GetItem(i)->SetValue(Variant(value + i));
}

double TickMs(TMainForm& form, TDevice& device)
{
    form.SelectNode(form.ItemOf(&device), false);
    QApplication::processEvents();
    constexpr int kTicks = 20;
    double total = 0;
    for (int t = 0; t < kTicks; ++t) {
        ChangeAll(device, t);
        const double start = bench::WallSeconds();
        form.Tick();
        QApplication::processEvents(); // the repaint
        total += bench::WallSeconds() - start;
    }
    return total / kTicks * 1000;
}

// The edit loop of the delete command without its question box.
class TConfirmingHost : public IEditHost {
public:
    std::unique_ptr<ITagEditor> MakeTagEditor(TTagEditorKind, TDevice&) override { return nullptr; }
    std::unique_ptr<IDeviceEditor> MakeDeviceEditor(TDeviceType) override { return nullptr; }
    bool ShowModal(IEditorDialog&, bool) override { return false; }
    void ShowError(const std::string&) override {}
    bool Confirm(const std::string&) override { return true; }
    bool AskValue(TTag&, std::string&, Variant&) override { return false; }
    bool AskTagsSettings(TTagsSettings&) override { return false; }
    bool AskName(std::string&) override { return false; }
    bool PollingRunning() const override { return false; }
    bool ReadOnly() const override { return false; }
    void ConfigChanged() override {}
};

// 10,000 rows selected in the list of a device of 100,000 tags, deleted
// by the window's command: the deletion and the list filled again.
double DeleteMs(TAppState& state, TMainThreadQueue&)
{
    TConfiguration config;
    TDevice* device = AddDevice(config, "Big", 10, 100000);
    TConfirmingHost host;
    TEditSession session(config, host);
    ConfigEditors().DeleteTags = [&session](QWidget*, TDevice& target, const std::vector<TTag*>& tags) {
        return session.DeleteTags(target, tags);
    };
    TMainForm form(state, &config);
    form.resize(1200, 800);
    form.show();
    form.Setup(false);
    form.SelectNode(form.ItemOf(device), false);
    QApplication::processEvents();
    QTableView* list = form.List();
    list->selectionModel()->select(QItemSelection(form.Model()->index(20000, 0), form.Model()->index(29999, 0)),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const double start = bench::WallSeconds();
    form.Action("DeleteTagMenuItem")->trigger();
    QApplication::processEvents();
    const double ms = (bench::WallSeconds() - start) * 1000;
    if (device->Tags().Count() != 90000 || form.Model()->rowCount() != 90000)
        std::abort(); // the figure is only worth something when the rows went
    ConfigEditors().DeleteTags = nullptr;
    form.ForceClose();
    return ms;
}

// A tag row in the middle of a tag group's list moved down by the window's
// command (the rows of the list and the device's polling order). Tags move
// only with a tag group selected, as the user does it.
double MoveTagMs(TMainForm& form, TDevice& device)
{
    form.SelectNode(form.ItemOf(device.Groups().GetItem(0)), false);
    QApplication::processEvents();
    const int row = form.Model()->rowCount() / 2;
    TTag* tag = form.Model()->TagAt(row);
    form.List()->selectionModel()->setCurrentIndex(form.Model()->index(row, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QApplication::processEvents();
    const double start = bench::WallSeconds();
    form.Action("MoveTagDownItem")->trigger();
    QApplication::processEvents();
    const double ms = (bench::WallSeconds() - start) * 1000;
    if (form.Model()->TagAt(row + 1) != tag)
        std::abort(); // the figure is only worth something when the tag moved
    return ms;
}

// The device dialog's OK as the user presses it: the real dialog opens
// (not timed), its OK button is clicked, and the figure runs from the click
// until the window has taken the edit (the device copied back, its node and
// list up to date) and drawn it.
double DeviceEditOkMs(TMainForm& form, TConfiguration& config, TAppState& state, TDevice& device)
{
    form.SelectNode(form.ItemOf(&device), false);
    QApplication::processEvents();
    RegisterDeviceEditors(config, state);
    double start = 0;
    bool pressed = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QPushButton* ok = dialog && dialog->isVisible() ? dialog->findChild<QPushButton*>("OKButton") : nullptr;
        if (!ok || pressed)
            return;
        pressed = true;
        user.stop();
        if (auto* description = dialog->findChild<QLineEdit*>("DescrEdit"))
            description->setText("Edited");
        start = bench::WallSeconds();
        ok->click();
    });
    user.start(10);
    form.Action("EditDeviceMenuItem")->trigger();
    QApplication::processEvents();
    const double ms = (bench::WallSeconds() - start) * 1000;
    ConfigEditors() = {};
    QTreeWidgetItem* node = form.ItemOf(&device);
    if (!pressed || device.Description() != "Edited" || form.Model()->rowCount() != device.Tags().Count() || !node ||
        !node->isSelected())
        std::abort(); // the figure is only worth something when the edit was taken
    return ms;
}

} // namespace

int main()
{
    const std::string data = std::filesystem::temp_directory_path() / ("quarn-gui-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(data);
    setenv("QUARN_DATA_DIR", data.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    AppSettings().checkupdate = false;
    TMainThreadQueue& queue = CreateMainThreadQueue();
    TWindowedApplication application(queue);
    TConfiguration config;
    for (int d = 0; d < 100; ++d)
        AddDevice(config, "D" + std::to_string(d), 10, 1000);
    TDevice* big = AddDevice(config, "Big", 10, 100000);
    TDevice* small = AddDevice(config, "Small", 1, 100);
    TDevice* source = AddDevice(config, "Source", 1, 10000);
    TAppState state(queue);
    state.SetEngine(&config);

    if (std::getenv("QUARN_BENCH_DETAIL")) {
        const double before = bench::ResidentBytes();
        const double start = bench::WallSeconds();
        auto tree = BuildConfigTree(config);
        bench::Report("gui.detail_config_tree_ms", (bench::WallSeconds() - start) * 1000, "ms");
        bench::Report("gui.detail_config_tree_mb", (bench::ResidentBytes() - before) / (1024.0 * 1024.0), "MB");
    }
    {
        // Qt's one-time set-up (fonts, styles) is not the window's cost.
        TMainForm warmUp(state, nullptr);
        warmUp.show();
        warmUp.Setup(false);
        warmUp.grab();
        // Not closed: closing a main window ends the program's event loop,
        // and the dialogs' loops with it.
        warmUp.hide();
    }
    const double rssBefore = bench::ResidentBytes();
    {
        TMainForm form(state, &config);
        form.resize(1200, 800);
        form.show();
        QApplication::processEvents();
        double start = bench::WallSeconds();
        form.Setup(false);
        bench::Report("gui.tree_build_ms_100k", (bench::WallSeconds() - start) * 1000, "ms");
        if (std::getenv("QUARN_BENCH_DETAIL"))
            bench::Report("gui.rss_mb_after_tree", (bench::ResidentBytes() - rssBefore) / (1024.0 * 1024.0), "MB");

        start = bench::WallSeconds();
        form.SelectNode(form.ItemOf(big), false);
        QApplication::processEvents();
        bench::Report("gui.list_fill_ms_100k", (bench::WallSeconds() - start) * 1000, "ms");
        bench::Report("gui.rss_mb_100k", (bench::ResidentBytes() - rssBefore) / (1024.0 * 1024.0), "MB");

        form.Logic().StartCommand();
        bench::Report("gui.tick_ms_100k", TickMs(form, *big), "ms");
        bench::Report("gui.tick_ms_100", TickMs(form, *small), "ms");
        form.Logic().StopCommand();

        // The whole command as the user sees it: the paste, the tree again
        // and the device's list with its 110,000 rows.
        form.SelectNode(form.ItemOf(source->Groups().GetItem(0)), false);
        form.Action("CopyMenuItem")->trigger();
        form.SelectNode(form.ItemOf(big), false);
        QApplication::processEvents();
        const int before = big->Tags().Count();
        start = bench::WallSeconds();
        form.Action("PasteMenuItem")->trigger();
        QApplication::processEvents();
        const double pasteMs = (bench::WallSeconds() - start) * 1000;
        if (big->Tags().Count() != before + 10000)
            std::fprintf(stderr, "the paste made %d tags\n", big->Tags().Count() - before);
        bench::Report("gui.paste_ms_10k", pasteMs, "ms");
        bench::Report("gui.move_tag_ms_100k", MoveTagMs(form, *big), "ms");
        bench::Report("gui.device_edit_ok_ms_100k", DeviceEditOkMs(form, config, state, *big), "ms");
        form.ForceClose();
    }
    bench::Report("gui.delete_ms_10k", DeleteMs(state, queue), "ms");
    std::filesystem::remove_all(data);
    return 0;
}

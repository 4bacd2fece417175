/*
 * Holds the editor's working state (configuration, modem page, outputs tree, weather routing tree
 * and a modified flag) in the single value St, and carries out every edit on it. Open and Load
 * fill the pages from the configuration through FillEditor; ApplyEditor compiles the pages back
 * into it on a copy, and Finish and Save build on ApplyEditor. Edits return a TEditOutcome passed
 * through Mark, so Modified turns on only for edits that were done. Output edits reach the tree
 * through OutputRules, a TOutputEditor made fresh on each call over St.Outputs, St.Config and the
 * environment.
 */
#include "TEditorModel.h"

#include <cstring>
#include <memory>

#include "ConfigFile.h"
#include "FieldText.h"
#include "TBoardsInfoFile.h"

namespace kiv {

TEditorModel::TEditorModel(TEditorEnv env) : EnvValue(std::move(env))
{
    // The working copy holds defaults from construction on, before any Open.
    SetDefaults(St.Config);
}

TEditOutcome TEditorModel::Mark(TEditOutcome outcome)
{
    // Mark only ever sets Modified; clearing it is left to Open, Save and SetModified, and a
    // refused or empty outcome passes through unchanged.
    if (outcome.Done)
        St.Modified = true;
    return outcome;
}

void TEditorModel::Restore(const TEditorState& state)
{
    St.Config = state.Config;
    St.Modified = state.Modified;
    St.Modem = state.Modem;
    St.Atm = state.Atm;
    St.Outputs = state.Outputs;  // tells the observer
}

TEditorSnapshot TEditorModel::Snapshot() const
{
    TEditorSnapshot snapshot;
    snapshot.Config = St.Config;
    snapshot.Modified = St.Modified;
    snapshot.Modem = St.Modem;
    // Only the outputs tree is flattened; the configuration, modem values and weather tree are
    // copied whole.
    snapshot.Outputs = St.Outputs.Flatten();
    snapshot.Atm = St.Atm;
    return snapshot;
}

void TEditorModel::Restore(const TEditorSnapshot& snapshot)
{
    St.Config = snapshot.Config;
    St.Modified = snapshot.Modified;
    St.Modem = snapshot.Modem;
    St.Atm = snapshot.Atm;
    const TOutputEditor rules = OutputRules();
    // Flattened nodes carry no texts or pictures, so each rebuilt node is described again by rules
    // bound to the configuration restored just above, which is why Config must be assigned first.
    St.Outputs.Unflatten(snapshot.Outputs, [&rules](TOutputNode& node) { rules.Describe(node); });
}

// ---------------------------------------------------------------- opening, applying, files

void TEditorModel::Open(const TNetConfig* given, std::optional<TEditorController> controller)
{
    // Defaults are laid down first, so a null given opens the editor on a default configuration.
    SetDefaults(St.Config);
    if (given)
        St.Config = *given;
    // The controller is replaced even when none is passed, so AtmPageVisible, PasswordEnabled and
    // RootView reflect only this Open.
    Controller = controller;
    FillEditor();
    // Modified is cleared after FillEditor, so building the pages never counts as an edit.
    St.Modified = false;
}

void TEditorModel::FillEditor()
{
    // Modem values, then the outputs tree (built into St.Outputs from St.Config through
    // OutputRules), then the weather tree, each read from the working copy.
    St.Modem = ModemValuesOf(St.Config);
    OutputRules().BuildOutputTree();
    St.Atm = BuildAtmTree(St.Config);
}

std::optional<bool> TEditorModel::AtmPageVisible() const
{
    // Without a controller the answer is nullopt rather than false.
    if (!Controller)
        return std::nullopt;
    return HasAtmRouting(Controller->Version);
}

TEditOutcome TEditorModel::ApplyEditor()
{
    // Everything happens on a copy: a tree that does not compile leaves the
    // working copy exactly as it was.
    auto work = std::make_unique<TNetConfig>(St.Config);
    // Modem flags go into the copy before compiling, so the compile sees them; the modem values
    // are written only after a successful compile.
    ApplyModemFlags(*work, St.Modem);
    // The trace is written on every apply, even one that then fails to compile.
    LastTraceWritten = WriteOutputTrace(St.Outputs, TraceFolder, TraceBeforeApply);
    TEditOutcome compiled = TOutputEditor(St.Outputs, *work, EnvValue).CompileOutputs();
    // On a compile error only the copy was changed, so St.Config is untouched.
    if (!compiled.Done)
        return compiled;
    ApplyModemValues(*work, St.Modem);
    ApplyAtmTree(St.Atm, *work);
    // The working copy changes only here, after every step has succeeded.
    St.Config = *work;
    return TEditOutcome::Ok();
}

TEditOutcome TEditorModel::Finish(TNetConfig* given)
{
    TEditOutcome applied = ApplyEditor();
    // A null given only applies; the caller's configuration is written only on success.
    if (applied.Done && given)
        *given = St.Config;
    return applied;
}

TEditOutcome TEditorModel::Save(const std::string& fileName)
{
    TEditOutcome applied = ApplyEditor();
    if (!applied.Done)
        return applied;
    // The file is written only after a successful apply, so it holds compiled outputs.
    if (!SaveConfigFile(St.Config, fileName)) {
        // A failed write turns Modified on even if it was off, so the close query still asks.
        St.Modified = true;
        return TEditOutcome::Refused(MsgSaveFailed);
    }
    St.Modified = false;
    return TEditOutcome::Ok();
}

TEditOutcome TEditorModel::Load(const std::string& fileName)
{
    // Reading over a copy of the working copy keeps any field the file leaves alone, and on a read
    // failure St.Config stays as it was.
    auto loaded = std::make_unique<TNetConfig>(St.Config);
    if (!LoadConfigFile(*loaded, fileName))
        return TEditOutcome::Refused(MsgBadFileFormat);
    St.Config = *loaded;
    FillEditor();
    // After a load the close query asks until the configuration is saved.
    St.Modified = true;
    return TEditOutcome::Ok();
}

// ---------------------------------------------------------------- device tree

TDeviceNodeView TEditorModel::RootView() const
{
    std::optional<TSerialNumber> serial;
    if (Controller)
        serial = Controller->Serial;
    return DeviceRootView(St.Config, EnvValue, serial);
}

std::vector<TDeviceNodeView> TEditorModel::DeviceViews() const { return DeviceNodeViews(St.Config, EnvValue); }

TEditOutcome TEditorModel::SetDeviceProperties(int device, const TDeviceEntry& entry)
{
    // Indices outside the used devices and empty slots (board type 0) are no edit.
    if (device < 0 || device >= UsedDeviceCount(St.Config) || St.Config.Devices[device].BoardType == 0)
        return TEditOutcome::Nothing();
    const TDeviceEntry old = St.Config.Devices[device];
    // OK on an unchanged dialog is no edit.
    if (std::memcmp(&old, &entry, sizeof old) == 0)
        return TEditOutcome::Nothing();
    TOutputEditor outputs = OutputRules();
    const auto& boards = EnvValue.Catalogue();
    // Switching board type drops the old serial's output nodes only when the catalogue gives the
    // old type relays or expansions.
    if (entry.BoardType != old.BoardType &&
        (boards.BoardRelayCount(old.BoardType) != 0 || boards.ExpansionCount(old.BoardType) != 0))
        outputs.RemoveDeviceNodes(old.SerialNumber);
    // Nodes are removed before the serial is replaced, so removed nodes are not renamed; the rest
    // follow the device to its new serial.
    if (!(entry.SerialNumber == old.SerialNumber)) {
        outputs.ReplaceSerial(old.SerialNumber, entry.SerialNumber);
        LastTraceWritten = WriteOutputTrace(St.Outputs, TraceFolder, TraceAfterSerialChange);
    }
    // The entry is stored before the texts are refreshed, so they are built from the new entry.
    St.Config.Devices[device] = entry;
    outputs.RefreshOutputTexts();
    return Mark(TEditOutcome::Ok());
}

TEditOutcome TEditorModel::RenameController(std::string_view typed)
{
    // The old name is kept byte for byte to tell whether CopyToField changed anything; the same
    // name typed again is no edit.
    char name[sizeof St.Config.Name];
    std::memcpy(name, St.Config.Name, sizeof name);
    CopyToField(typed, St.Config.Name);
    if (std::memcmp(name, St.Config.Name, sizeof name) == 0)
        return TEditOutcome::Nothing();
    OutputRules().RefreshOutputTexts();
    return Mark(TEditOutcome::Ok());
}

TEditOutcome TEditorModel::InsertBoard(const TDeviceEntry& entry, int* index)
{
    if (!CanInsertBoard())
        return TEditOutcome::Nothing();
    // The board goes to slot NumOfDevices, which CanInsertBoard keeps below MaxDevices.
    const int at = St.Config.NumOfDevices;
    St.Config.Devices[at] = entry;
    St.Config.NumOfDevices = uint16_t(at + 1);
    if (index)
        *index = at;
    // Nodes of a serial number that was no device so far now name it.
    OutputRules().RefreshOutputTexts();
    return Mark(TEditOutcome::Ok());
}

TEditOutcome TEditorModel::DeleteBoard(int node)
{
    const int used = UsedDeviceCount(St.Config);
    // RootNode and indices outside the used devices are no edit.
    if (node == RootNode || node < 0 || node >= used)
        return TEditOutcome::Nothing();
    TOutputEditor outputs = OutputRules();
    // The serial is read from this slot before the shift below overwrites it.
    outputs.RemoveDeviceNodes(St.Config.Devices[node].SerialNumber);
    // Deleting device 1 of 4 moves devices 2 and 3 to slots 1 and 2, zeroes slot 3 and leaves a
    // count of 3; the weather tree is then told which index went.
    for (int i = node; i + 1 < used; ++i)
        St.Config.Devices[i] = St.Config.Devices[i + 1];
    std::memset(&St.Config.Devices[used - 1], 0, sizeof(TDeviceEntry));
    St.Config.NumOfDevices = uint16_t(used - 1);
    AtmDeviceRemoved(St.Atm, node);
    outputs.RefreshOutputTexts();
    return Mark(TEditOutcome::Ok());
}

// ---------------------------------------------------------------- outputs tree

TEditOutcome TEditorModel::AddRelay(int selectValue) { return Mark(OutputRules().AddRelayToUnit(selectValue)); }

TEditOutcome TEditorModel::InsertRelay(int deviceNode) { return Mark(OutputRules().InsertRelay(deviceNode)); }

TEditOutcome TEditorModel::InsertBoardRelays(int deviceNode) { return Mark(OutputRules().InsertBoardRelays(deviceNode)); }

TEditOutcome TEditorModel::InsertAllRelays()
{
    // The devices are handed over in device tree order.
    return Mark(OutputRules().InsertAllRelays(DeviceTreeOrder(St.Config, EnvValue)));
}

TEditOutcome TEditorModel::AddSignal(TOutputNode* selected, const TSignalRecord& signal)
{
    return Mark(OutputRules().AddSignal(selected, signal));
}

TEditOutcome TEditorModel::DropOnOutputs(int source, TOutputNode* target)
{
    return Mark(OutputRules().Drop(source, target));
}

TEditOutcome TEditorModel::SetRelay(TOutputNode* relay, const TRelayRecord& values)
{
    return Mark(OutputRules().SetRelay(relay, values));
}

TEditOutcome TEditorModel::SetSignal(TOutputNode* signal, const TSignalRecord& values)
{
    return Mark(OutputRules().SetSignal(signal, values));
}

TEditOutcome TEditorModel::RemoveOutputNode(TOutputNode* node) { return Mark(OutputRules().RemoveNode(node)); }

// ---------------------------------------------------------------- weather routing

TEditOutcome TEditorModel::AtmInsert(int selectValue, int selectedDevice)
{
    // Weather edits work on St.Atm and the configuration directly; Mark counts only the done ones.
    return Mark(kiv::AtmInsert(St.Atm, St.Config, EnvValue, selectValue, selectedDevice));
}

TEditOutcome TEditorModel::AtmDrop(int source, int targetDevice)
{
    return Mark(kiv::AtmDrop(St.Atm, St.Config, EnvValue, source, targetDevice));
}

TEditOutcome TEditorModel::AtmRemove(int device) { return Mark(kiv::AtmRemove(St.Atm, device)); }

// ---------------------------------------------------------------- "Varie"

TEditOutcome TEditorModel::SetModem(const TModemValues& values)
{
    // Comparison is after normalizing, so values that normalize to the current ones are no edit.
    const TModemValues next = NormalizedModemValues(values);
    if (next == St.Modem)
        return TEditOutcome::Nothing();
    St.Modem = next;
    return Mark(TEditOutcome::Ok());
}

TEditOutcome TEditorModel::SetPassword(std::string_view password)
{
    // Always Ok and modified, even when the password equals the old one.
    kiv::SetPassword(St.Config, FieldName(password, ControllerPasswordMax));
    return Mark(TEditOutcome::Ok());
}

}  // namespace kiv

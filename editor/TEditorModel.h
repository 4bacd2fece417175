// The configuration editor's working copy: a whole configuration and what
// the window's trees and pages show of it, with every edit the window offers.
// The window (TEditOutputsFrm) binds its controls to this and shows the
// outcomes; it decides nothing itself.
//
// Undo: State() is a plain value (the configuration, the trees, the modem
// page and Modified); an undo command keeps the state before and after its
// edit and hands one back with Restore(). Snapshot() is the same in less
// room, for a long history.
#ifndef KIV_TEDITORMODEL_H
#define KIV_TEDITORMODEL_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AtmTree.h"
#include "DeviceTreeRules.h"
#include "EditorDialogs.h"
#include "EditorEnv.h"
#include "ModemPage.h"
#include "NetData.h"
#include "OutputTree.h"

namespace kiv {

// The connected controller the editor was opened for.
struct TEditorController {
    TSerialNumber Serial{};
    FirmwareVersion Version = 0;
};

struct TEditorState {
    TNetConfig Config{};  // WorkingConfig, all 36777 bytes
    bool Modified = false;
    TModemValues Modem;
    TOutputTree Outputs;
    TAtmTree Atm;
};

// The same state as the undo history keeps it: the outputs tree flat, its
// texts and pictures made again when it is restored (about a seventh of the
// whole tree's size on a full network).
struct TEditorSnapshot {
    TNetConfig Config{};
    bool Modified = false;
    TModemValues Modem;
    std::vector<TFlatOutputNode> Outputs;
    TAtmTree Atm;
};

class TEditorModel {
public:
    explicit TEditorModel(TEditorEnv env);
    TEditorModel(const TEditorModel&) = delete;
    TEditorModel& operator=(const TEditorModel&) = delete;

    const TEditorEnv& Env() const { return EnvValue; }

    // ------------------------------------------------ opening, applying, files

    // The defaults, the given configuration over them, the pages filled; not modified.
    void Open(const TNetConfig* given, std::optional<TEditorController> controller = std::nullopt);
    // FillEditor: the modem page, the outputs tree and the weather tree from the working copy.
    void FillEditor();
    // Whether the "ATM" page shows: with a controller, from 3.0.4.0; none
    // without a controller (the page keeps what it showed).
    std::optional<bool> AtmPageVisible() const;
    bool PasswordEnabled() const { return Controller.has_value(); }
    const std::optional<TEditorController>& ConnectedController() const { return Controller; }

    // ApplyEditor: the pages into the working copy. When the outputs do not
    // compile the working copy stays as it was and the outcome holds the error.
    TEditOutcome ApplyEditor();
    // OK: apply, then copy the working copy into the configuration the
    // editor was opened on (if any). On failure nothing is copied, the
    // working copy is as it was and the window stays open with the message.
    TEditOutcome Finish(TNetConfig* given);
    // "Salva": apply, then write the file; not modified once written.
    // Refused with the compile error, or "Impossibile salvare il file".
    TEditOutcome Save(const std::string& fileName);
    // "Carica": the file over the working copy (its password kept) and the
    // pages filled again; "Formato del file errato" and nothing changed when
    // it cannot be read.
    TEditOutcome Load(const std::string& fileName);
    // The close query asks "La configurazione deve essere salvata." +
    // "Si vuole uscire comunque?" exactly when this is true.
    bool CloseNeedsQuestion() const { return St.Modified; }

    // ------------------------------------------------ state

    const TNetConfig& Config() const { return St.Config; }
    bool Modified() const { return St.Modified; }
    void SetModified(bool modified) { St.Modified = modified; }
    const TEditorState& State() const { return St; }
    void Restore(const TEditorState& state);
    TEditorSnapshot Snapshot() const;
    // The state the snapshot was taken of; the observer sees one reset.
    void Restore(const TEditorSnapshot& snapshot);
    // The outputs tree's observer (a model or a tree widget), kept across Restore.
    void SetOutputObserver(TOutputTreeObserver* observer) { St.Outputs.Observer = observer; }

    // Where "LogSn1.txt" and "LogSn2.txt" go (the current folder by default),
    // and whether the last one could be written.
    std::string TraceFolder = ".";
    bool LastTraceWritten = true;

    // ------------------------------------------------ device tree

    TDeviceNodeView RootView() const;
    std::vector<TDeviceNodeView> DeviceViews() const;
    // "&Proprietà" on a device node: the board dialog's result stored (an
    // unchanged entry is no edit; so for every property and the rename).
    TEditOutcome SetDeviceProperties(int device, const TDeviceEntry& entry);
    // "&Proprietà" on the root ("Cambia nome Scheda"): the typed name, cut to 10 bytes.
    TEditOutcome RenameController(std::string_view typed);
    bool CanInsertBoard() const { return St.Config.NumOfDevices < MaxDevices; }
    // "Inserisci scheda": the board dialog's entry appended; index gets its device index.
    TEditOutcome InsertBoard(const TDeviceEntry& entry, int* index = nullptr);
    // "Elimina Scheda": the device and every output node of it go; the other
    // nodes keep naming the same devices.
    TEditOutcome DeleteBoard(int node);

    // ------------------------------------------------ outputs tree

    const TOutputTree& Outputs() const { return St.Outputs; }
    // The rules bound to the working copy (for queries; edits through the
    // members below, which keep Modified).
    TOutputEditor OutputRules() { return TOutputEditor(St.Outputs, St.Config, EnvValue); }
    TEditOutcome AddRelay(int selectValue);
    TEditOutcome InsertRelay(int deviceNode);
    TEditOutcome InsertBoardRelays(int deviceNode);
    TEditOutcome InsertAllRelays();
    TEditOutcome AddSignal(TOutputNode* selected, const TSignalRecord& signal);
    TEditOutcome DropOnOutputs(int source, TOutputNode* target);
    TEditOutcome SetRelay(TOutputNode* relay, const TRelayRecord& values);
    TEditOutcome SetSignal(TOutputNode* signal, const TSignalRecord& values);
    TEditOutcome RemoveOutputNode(TOutputNode* node);

    // ------------------------------------------------ weather routing

    const TAtmTree& Atm() const { return St.Atm; }
    TEditOutcome AtmInsert(int selectValue, int selectedDevice);
    TEditOutcome AtmDrop(int source, int targetDevice);
    TEditOutcome AtmRemove(int device);

    // ------------------------------------------------ "Varie"

    const TModemValues& Modem() const { return St.Modem; }
    // The page's values (normalized); modified when they differ.
    TEditOutcome SetModem(const TModemValues& values);
    TEditOutcome ModemDefaults() { return SetModem(DefaultModemValues()); }
    // After the password change dialog (longest 11, shortest 6) said yes.
    TEditOutcome SetPassword(std::string_view password);

private:
    TEditOutcome Mark(TEditOutcome outcome);

    TEditorEnv EnvValue;
    std::optional<TEditorController> Controller;
    TEditorState St;
};

}  // namespace kiv

#endif

// The outputs tree of the configuration editor: one node per unit that
// carries outputs, under it its relays, under each relay the signals that
// switch it. Built from a configuration's relay table, edited, and compiled
// back into it; the rules of every edit are here, the window only shows the
// nodes and forwards the user's commands.
#ifndef KIV_OUTPUTTREE_H
#define KIV_OUTPUTTREE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EditorEnv.h"
#include "EditorUnits.h"
#include "NetData.h"
#include "RelayTable.h"

namespace kiv {

enum TNodeKind : uint8_t { nkRelay = 0, nkSignal = 1, nkBoard = 2 };

// State pictures of the outputs tree.
constexpr int StateRelayBase = 7;     // 7 + 2 x Polarity + Timed
constexpr int StateIoSignal = 14;
constexpr int StateBoardDisabled = 15;

// The relay a relay node stands for (the fields of a relay entry and the
// serial number of the unit that carries it); also the relay dialog's record.
struct TRelayRecord {
    TSerialNumber SerialNumber{};
    uint8_t ReleIndex = 0;  // relay number minus 1, 0..15
    uint8_t ReleBoard = 0;  // 0: the unit's own relays; e: expansion e (1..63)
    bool Polarity = false;  // inverted
    bool Timed = false;
    uint8_t Time = 0;       // seconds
    std::string Name;       // 8-bit code page, at most 10 bytes

    uint16_t Address() const { return uint16_t((ReleIndex & 0x0F) | (ReleBoard & 0x3F) << 4); }
    // The relay entry's bit field (bits 12-15 clear).
    uint16_t Bits() const;
    void SetBits(uint16_t bits);
};

// A signal node's record; also the signal dialogs' record.
struct TSignalRecord {
    TSerialNumber SerialNumber{};  // the source
    uint8_t Line = 0;
    uint8_t SigFlags = 0;          // Kind 0-2, I/O 3, level 4-7
    uint16_t InputMask = 0;
    uint16_t StateMask = 0;

    bool IsIo() const { return (SigFlags & SigIoFlag) != 0; }
    uint8_t Kind() const { return SigFlags & 0x07; }
    uint8_t Level() const { return SigFlags >> 4; }
};

// A board node's copy of its unit.
struct TBoardRecord {
    TSerialNumber SerialNumber{};
    uint8_t BoardType = 0;
    std::string Name;  // 8-bit code page
    uint8_t Options = 0;
};

struct TOutputNode {
    TNodeKind Kind = nkBoard;
    TBoardRecord Board;    // nkBoard
    TRelayRecord Relay;    // nkRelay
    TSignalRecord Signal;  // nkSignal
    // What the tree shows (UTF-8 text; picture indices, NoPicture for none).
    std::string Text;
    int Picture = NoPicture;
    int StatePicture = NoPicture;

    TOutputNode* Parent = nullptr;  // the tree's Root for a board node
    std::vector<std::unique_ptr<TOutputNode>> Children;

    const TSerialNumber& Serial() const;
    // Index among its parent's children; -1 for the root.
    int Row() const;
    int ChildCount() const { return static_cast<int>(Children.size()); }
    TOutputNode* Child(int row) const { return Children[static_cast<size_t>(row)].get(); }
};

// Told about every change of the tree's shape, so a model or a tree widget
// can follow without rebuilding. Row numbers are those of the parent's
// Children; a board node's parent is the tree's Root.
class TOutputTreeObserver {
public:
    virtual ~TOutputTreeObserver() = default;
    virtual void BeforeInsert(const TOutputNode& parent, int row) { (void)parent, (void)row; }
    virtual void AfterInsert(const TOutputNode& node) { (void)node; }
    virtual void BeforeRemove(const TOutputNode& node) { (void)node; }
    virtual void AfterRemove(const TOutputNode& parent, int row) { (void)parent, (void)row; }
    // Everything may have changed (rebuilt, texts refreshed and sorted again).
    virtual void BeforeReset() {}
    virtual void AfterReset() {}
};

// One node of a tree kept flat, in tree order (a board, its relays, each
// followed by its signals): what a node stands for without what it shows.
// The undo history keeps trees this way; texts and pictures are made again.
struct TFlatOutputNode {
    TNodeKind Kind = nkBoard;
    uint8_t BoardType = 0;  // board: its copy of the unit
    uint8_t Options = 0;
    uint8_t Line = 0;       // signal
    uint8_t SigFlags = 0;
    uint8_t Time = 0;       // relay
    uint16_t Bits = 0;      // relay: address, polarity, timer; signal: InputMask
    uint16_t StateMask = 0;
    TSerialNumber SerialNumber{};
    char Name[10] = {};     // board or relay name, 8-bit code page, not terminated
};

// The tree itself: plain data, copied whole (an undo snapshot). The
// observer is not copied.
class TOutputTree {
public:
    TOutputTree();
    TOutputTree(const TOutputTree& other);
    TOutputTree& operator=(const TOutputTree& other);
    TOutputTree(TOutputTree&&) = delete;

    TOutputNode Root;  // not shown; its children are the board nodes
    TOutputTreeObserver* Observer = nullptr;

    int BoardCount() const { return Root.ChildCount(); }
    int RelayCount() const;
    int NodeCount() const;
    // Rows from the top down; empty for Root.
    std::vector<int> PathOf(const TOutputNode* node) const;
    // The node at a path; null when there is none.
    TOutputNode* NodeAt(const std::vector<int>& path) const;
    // The tree flat, and back: describe makes each node's text and pictures
    // (after its parent is in place). The observer is told of one reset.
    std::vector<TFlatOutputNode> Flatten() const;
    void Unflatten(const std::vector<TFlatOutputNode>& nodes, const std::function<void(TOutputNode&)>& describe);
    // Every node in tree order: each node before its children.
    template <class F>
    void ForEach(F&& f) const
    {
        Walk(Root, f);
    }

private:
    template <class F>
    static void Walk(const TOutputNode& node, F& f)
    {
        for (const auto& child : node.Children) {
            f(*child);
            Walk(*child, f);
        }
    }
};

// How a new signal is made from its source (adding a signal).
enum class TSignalForm {
    AskAlarm,  // ask "E' una segnalazione di allarme?": Yes alarm, No I/O
    Alarm,     // alarm signal dialog
    Io,        // I/O signal dialog
};

struct TNewSignalPlan {
    TEditOutcome Outcome;  // Done false: no signal can be added (Message says why, if anything)
    TSignalForm Form = TSignalForm::Alarm;
    const char* Question = nullptr;  // AskAlarm: "E' una segnalazione di allarme?" (Yes/No)
    TSignalRecord Preset;  // what the dialog opens on
    int HighestLine = 0;   // the alarm dialog's highest line
    int Inputs = 0;        // the I/O dialog's number of inputs (at most 16)
};

// The values the property dialogs open with.
struct TRelayLimits {
    int OwnRelays = 0;
    int Expansions = 0;
};

struct TSignalEditInfo {
    TEditOutcome Outcome;  // refused: "Si inserito un serial number errato!"
    bool Io = false;
    int HighestLine = 1;
    int Inputs = 0;  // at most 16
};

// What a drop does; Action None with a message when it is refused with one.
struct TDropDecision {
    enum TAction { None, NewRelay, NewSignal } Action = None;
    TSerialNumber Unit{};          // the unit that gets the relay, or the signal's source
    TOutputNode* Relay = nullptr;  // NewSignal: the relay it goes under
    TSignalRecord Signal;          // NewSignal: the new signal
    const char* Message = nullptr;
};

struct TRelayMenuState {
    bool AddRelay = true;
    bool AddSignal = false;
    bool Properties = false;
    bool Remove = false;
};
TRelayMenuState RelayMenuState(const TOutputNode* selected);

// The rules over one tree and its working configuration. Cheap to make: it
// only holds the three references.
class TOutputEditor {
public:
    TOutputEditor(TOutputTree& tree, TNetConfig& cfg, const TEditorEnv& env) : Tree(tree), Cfg(cfg), Env(env) {}

    // Rebuilds the tree from the configuration's relay table.
    void BuildOutputTree();
    // Rewrites the relay table from the tree; on failure (the table's three
    // errors) the configuration is unchanged and the outcome holds the message.
    TEditOutcome CompileOutputs();
    // The ordered output list the tree compiles to.
    std::vector<TOutputListItem> OutputList() const;
    // Recomputes every node's text and picture from the configuration and
    // sorts every level again.
    void RefreshOutputTexts();
    // Removes the unit's board node (with its relays) and every signal whose source it is.
    void RemoveDeviceNodes(const TSerialNumber& sn);
    void ReplaceSerial(const TSerialNumber& from, const TSerialNumber& to);

    TOutputNode* FindBoardNode(const TSerialNumber& sn) const;
    TOutputNode* FindOrAddBoardNode(const TSerialNumber& sn);
    // Adds the relay under its unit's board node (a unit that is no device in
    // use becomes the controller).
    TOutputNode* AddRelayNode(TRelayRecord relay);
    // Null, and nothing added, when the relay already has 16 signals.
    TOutputNode* AddSignalNode(TOutputNode* relay, const TSignalRecord& signal);

    // The first free address of the relay's unit; false when all are in use.
    bool AllocateRelayAddress(TRelayRecord& relay) const;
    // The smallest line 1..LineCount no signal of this source uses; 1 when
    // all are used or the source is no device.
    int FirstFreeLine(const TSerialNumber& sn) const;
    TRelayRecord NewRelayRecord(const TSerialNumber& unit) const;
    // A new relay for the unit: refused at 256 relays; dropped without a
    // message when the unit has no free address.
    TEditOutcome AddNewRelay(const TSerialNumber& unit, TOutputNode** made = nullptr);

    // "Aggiungi &Relè" after the board selection (mask 2).
    TEditOutcome AddRelayToUnit(int selectValue);
    // The device tree's "Inserisci un relè nelle uscite" on a node.
    TEditOutcome InsertRelay(int deviceNode);
    // "Inserisci tutti i relè della scheda": one relay per own relay of the
    // type, within the 256 budget. Done when at least one was added.
    TEditOutcome InsertBoardRelays(int deviceNode);
    // "Inserisci TUTTI i relè": the command above for each device node in
    // the device tree's order.
    TEditOutcome InsertAllRelays(const std::vector<int>& deviceNodes);

    // "Aggiungi &Segnalazione": whether the selection can take a signal.
    TEditOutcome CanAddSignal(const TOutputNode* selected) const;
    // After the board selection (mask 0): how the new signal is made.
    TNewSignalPlan PlanNewSignal(const TOutputNode* selected, int selectValue) const;
    // The plan's record for an alarm (true) or I/O signal, for its dialog.
    static TSignalRecord NewSignalRecord(const TNewSignalPlan& plan, bool alarm);
    // The relay a node stands for (a signal for its relay); null for others.
    static TOutputNode* RelayOf(const TOutputNode* node);
    TEditOutcome AddSignal(TOutputNode* selected, const TSignalRecord& signal, TOutputNode** made = nullptr);

    // Dragging a device-tree node (RootNode or a device) over a node (null:
    // empty space): whether a drop is accepted, and what it does.
    bool CanDrop(int source, const TOutputNode* target) const;
    TDropDecision DecideDrop(int source, TOutputNode* target) const;
    TEditOutcome Drop(int source, TOutputNode* target, TOutputNode** made = nullptr);

    // Properties.
    TRelayLimits RelayLimitsOf(const TOutputNode& relay) const;
    TSignalEditInfo SignalEditInfoOf(const TOutputNode& signal) const;
    // Another relay node of the same unit at this address; null when free.
    const TOutputNode* RelayAtAddress(const TSerialNumber& unit, uint16_t address, const TOutputNode* except) const;
    // The node takes the dialog's values; an address another relay of the
    // unit uses is refused. Values equal to the node's are no edit.
    TEditOutcome SetRelay(TOutputNode* relay, const TRelayRecord& values);
    TEditOutcome SetSignal(TOutputNode* signal, const TSignalRecord& values);
    // "Rimuovi": the node with everything under it.
    TEditOutcome RemoveNode(TOutputNode* node);

    // Texts and pictures of a node as the table of node kinds gives them.
    void Describe(TOutputNode& node) const;

private:
    TOutputNode* Insert(TOutputNode* parent, std::unique_ptr<TOutputNode> node);
    void Remove(TOutputNode* node);
    void SortAll(TOutputNode& node);
    std::unique_ptr<TOutputNode> MakeBoard(const TSerialNumber& sn) const;

    TOutputTree& Tree;
    TNetConfig& Cfg;
    const TEditorEnv& Env;
};

// The outputs trace ("LogSn1.txt", "LogSn2.txt"): one line per node in tree
// order, "Brd: ", "Rly: " or "Sig: " and the node's serial number text.
std::string OutputTraceText(const TOutputTree& tree);
inline constexpr const char* TraceAfterSerialChange = "LogSn1.txt";
inline constexpr const char* TraceBeforeApply = "LogSn2.txt";
// Written whole in the folder, best effort: false when it could not be
// written, which never stops the edit that writes it.
bool WriteOutputTrace(const TOutputTree& tree, const std::string& folder, const char* fileName);

}  // namespace kiv

#endif

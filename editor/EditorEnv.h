// What every rule of the configuration editor is given (the board catalogue
// and the translate call), what an edit answers, and the editor's messages.
//
// Messages are the Italian texts, untranslated: the window shows
// _(Message) followed by Detail.
#ifndef KIV_EDITORENV_H
#define KIV_EDITORENV_H

#include <functional>
#include <string>

#include "TextMark.h"

namespace kiv {

class TBoardsInfoFile;

// Italian text in, translated UTF-8 text out.
using TTranslate = std::function<std::string(const char* italian)>;

struct TEditorEnv {
    const TBoardsInfoFile* Boards = nullptr;  // never null once the editor runs
    TTranslate Translate;                     // none: the Italian text itself

    std::string Tr(const char* italian) const { return Translate ? Translate(italian) : std::string(italian); }
    const TBoardsInfoFile& Catalogue() const { return *Boards; }
};

// The answer of an edit: whether it changed the working copy, and what to
// show when it refused (Message empty: refused or done silently).
struct TEditOutcome {
    bool Done = false;
    const char* Message = nullptr;
    std::string Detail;

    static TEditOutcome Ok() { return {true, nullptr, {}}; }
    static TEditOutcome Nothing() { return {false, nullptr, {}}; }
    static TEditOutcome Refused(const char* message, std::string detail = {}) { return {false, message, std::move(detail)}; }
    bool HasMessage() const { return Message != nullptr; }
    // The message as shown: translated text, then the detail.
    std::string Text(const TEditorEnv& env) const { return Message ? env.Tr(Message) + Detail : Detail; }
};

// The editor's own texts.
inline constexpr const char* TextController = N_("Controller");
inline constexpr const char* TextKivMap = N_("Kiv-Map");
inline constexpr const char* TextNewRelay = N_("Rele'");

inline constexpr const char* MsgWrongSerial = N_("Si inserito un serial number errato!");
inline constexpr const char* MsgAlreadyListed = N_("Scheda gia' presente in elenco");
inline constexpr const char* MsgNoAtmSource = N_("La scheda NON genera eventi di ATM");
inline constexpr const char* MsgNoAtmConsumer = N_("La scheda NON consuma eventi di ATM");
inline constexpr const char* MsgMustSave = N_("La configurazione deve essere salvata.");
inline constexpr const char* MsgLeaveAnyway = N_("Si vuole uscire comunque?");
inline constexpr const char* MsgAlarmQuestion = N_("E' una segnalazione di allarme?");
// The address message of the relay table and of the weather routing.
inline constexpr const char* MsgWrongAddress = N_("Vi e' un indirizzo errato o NON presente nel sistema");

// Limits the editor keeps in every path.
inline constexpr const char* MsgRelayBudget = N_("Non si possono inserire piu' di 256 rele'");
inline constexpr const char* MsgSignalLimit = N_("Un rele' puo' avere al massimo 16 segnalazioni");
inline constexpr const char* MsgAddressInUse = N_("L'indirizzo del rele' e' gia' in uso");
inline constexpr const char* MsgNoInputChosen = N_("Selezionare un ingresso");
inline constexpr const char* MsgSaveFailed = N_("Impossibile salvare il file");

}  // namespace kiv

#endif

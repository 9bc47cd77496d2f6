#pragma once

#include <cstdint>

class QLabel;
class QMdiArea;

namespace zlt {

// What the device windows may ask of the frame window. The frame implements it;
// the device windows never see the frame's class.
class FrameServices {
public:
    virtual ~FrameServices() = default;

    // The bus-panel label of an address 0..14.
    virtual QLabel *lblDevice(int address) = 0;
    // The frame's client area, in which device windows and dialogs live.
    virtual QMdiArea *clientArea() = 0;

    // "E&xit": suspend updates and close the frame, which ends the program.
    virtual void Exit() = 0;
    virtual void PlayDemo() = 0;
    virtual void About() = 0;
    virtual void TileHorizontally() = 0;
    virtual void TileVertically() = 0;
    virtual void Cascade() = 0;
    // The frame's Reset Devices routine.
    virtual void mnuZLTResetZLT_Click() = 0;
    // Shows the driver's text for a non-zero status; true when it did.
    virtual bool CheckIfError(int32_t status) = 0;

    // The program runs the demonstration (a mode of the whole program).
    virtual bool demoMode() const = 0;
    // The program has ended: handlers that come late do nothing.
    virtual bool ended() const = 0;
    // A settings dialog is open: a command that needs one opens none (one at
    // a time over the whole program). The lines go on polling meanwhile.
    virtual bool dialogOpen() const = 0;
    virtual void setDialogOpen(bool open) = 0;
    // The recording size limit, in units of 10,000,000 bytes, that every
    // recorder of the program shares (the size question raises it).
    virtual int16_t &maxFileSizeFactor() = 0;
};

} // namespace zlt

// Named values of the control state that more than one place uses: the run states, the input-voltage
// bits of the status byte, the input window on Vinav, the nominal bus reference and the mid-scale of
// the current channels. Values only: nothing here declares a variable or includes another header.
#ifndef VARNIX_CONSTANTS_H
#define VARNIX_CONSTANTS_H

// States of the run-state sequencer (RunStateU16)
#define STATE_START_DELAY (192U)
#define STATE_START (193U)
#define STATE_PRE_RUN (194U)
#define STATE_SETTLING (195U)
#define STATE_RUN (204U)

// Input-voltage bits of the status byte: one state at a time (alarm or fault, over or under)
#define UI_OVER_ALARM_BIT (0x01U)
#define UI_LACK_ALARM_BIT (0x02U)
#define UI_OVER_FAULT_BIT (0x10U)
#define UI_LACK_FAULT_BIT (0x20U)
#define UI_FAULT_BITS (UI_OVER_FAULT_BIT | UI_LACK_FAULT_BIT)
#define UI_STATE_BITS (UI_OVER_ALARM_BIT | UI_LACK_ALARM_BIT | UI_FAULT_BITS)

// Input window on Vinav
#define VIN_OUT_HIGH (2530U)   // above: outside
#define VIN_OUT_LOW (1450U)    // below: outside
#define VIN_BAND_HIGH (2500U)  // 2500 ... 2530: band
#define VIN_BAND_LOW (1490U)   // 1450 ... 1490: band
#define VIN_ALARM_HIGH (2450U)
#define VIN_ALARM_LOW (1550U)
#define VIN_OK_HIGH (2400U)
#define VIN_OK_LOW (1600U)

// Nominal bus reference in bus-channel counts: VBUS_REF, VBUS_REF_New, the start value of
// Vbus_gain_comm and its upper limit
#define VBUS_REF_COUNTS (3186U)

// Phase-current channels: the count of zero current
#define CURR_MID_SCALE (2048U)

#endif

// Notch (band-trap) filter of the bus voltage: rejects the ripple at twice the line frequency that
// the voltage loop must not follow, with unity gain at DC. The numerator runs in single precision;
// the recursive part runs in double precision because its pole at 0.99771 lies close to 1.
#include "control.h"
#include "control_steps.h"
#include "convert.h"
#include "notch_recursion.h"
#include "varnix_core.h"

#include <string.h>

void BandtrapInit(void)
{
    BandtrapCtrl.u32A0 = 0.9487835f;
    BandtrapCtrl.u32A1 = 1.8955466f;
    BandtrapCtrl.u32A2 = 0.9469969f;
    BandtrapCtrl.u32B1 = 1.8955466f;
    BandtrapCtrl.u32B2 = 0.89578044f;
    BandtrapCtrl.u32X0 = 0.0f;
    BandtrapCtrl.u32X1 = 0.0f;
    BandtrapCtrl.u32X2 = 0.0f;
    BandtrapCtrl.u32Y0 = 0.0;
    BandtrapCtrl.u32Y1 = 0.0;
    BandtrapCtrl.u32Y2 = 0.0;
    BandtrapCtrl.u32Max = 0.0f;
    BandtrapCtrl.u32Min = 0.0f;
}

static float32_t Bandtrap_Numerator(void)
{
    return ((BandtrapCtrl.u32A0 * BandtrapCtrl.u32X0) - (BandtrapCtrl.u32X1 * BandtrapCtrl.u32A1)) +
           (BandtrapCtrl.u32X2 * BandtrapCtrl.u32A2);
}

static float64_t Bandtrap_Recursion(float32_t numerator, float64_t y1, float64_t y2)
{
    return ((float64_t)numerator + (float64_t)BandtrapCtrl.u32B1 * y1) - (float64_t)BandtrapCtrl.u32B2 * y2;
}

// The input history moves on as soon as the numerator is formed: nothing after it reads the inputs.
static void Bandtrap_Shift_Inputs(void)
{
    BandtrapCtrl.u32X2 = BandtrapCtrl.u32X1;
    BandtrapCtrl.u32X1 = BandtrapCtrl.u32X0;
}

// The output history moves on by bit pattern: y1 (as read for the recursion) becomes y2 as soon as
// both are read, y0 becomes y1; the output is truncated to the bus count (a negative output reads as
// 0, never as a wrapped value).
static void Bandtrap_Output(uint64_t y0, uint32_t y0_u32)
{
    memcpy(&BandtrapCtrl.u32Y0, &y0, sizeof y0);
    memcpy(&BandtrapCtrl.u32Y1, &y0, sizeof y0);
    Notch_Vbus_sample = (u16)y0_u32;
}

// Where the operating form of the recursion declines (start-up from an empty history, a collapsed
// bus, extreme inputs): the general integer form, and the double expression for the rest, with the
// output and its history. Kept out of line, and nothing of the usual path's state passes through
// it, so that the usual path keeps its operands in registers.
VARNIX_RAMFUNC __attribute__((noinline)) static void Bandtrap_Recursion_Declined(float32_t numerator,
                                                                                 uint64_t y1, uint64_t y2)
{
    uint64_t y0;
    uint32_t y0_u32;
    if (!Notch_Recursion_General_U32(Notch_Float_Bits(numerator), Notch_Float_Bits(BandtrapCtrl.u32B1), y1,
                                     Notch_Float_Bits(BandtrapCtrl.u32B2), y2, &y0, &y0_u32)) {
        float64_t y1_value, y2_value;
        memcpy(&y1_value, &y1, sizeof y1);
        memcpy(&y2_value, &y2, sizeof y2);
        const float64_t y = Bandtrap_Recursion(numerator, y1_value, y2_value);
        y0 = Notch_Double_Bits(y);
        y0_u32 = F64_TO_U32(y);
    }
    Bandtrap_Output(y0, y0_u32);
}

void Bandtrap_Vbus_Filter(void)
{
    BandtrapCtrl.u32X0 = (float32_t)VbusU16;
    const float32_t numerator = Bandtrap_Numerator();
    Bandtrap_Shift_Inputs();
    const uint64_t y1 = Notch_Double_Bits(BandtrapCtrl.u32Y1);
    const uint64_t y2 = Notch_Double_Bits(BandtrapCtrl.u32Y2);
    memcpy(&BandtrapCtrl.u32Y2, &y1, sizeof y1);
    uint64_t y0;
    uint32_t y0_u32;
    // The integer forms give the double expression's result bit for bit wherever they apply (all
    // operands and intermediates zero or normal); the double expression itself covers the rest.
    if (!Notch_Recursion_Operating(Notch_Float_Bits(numerator), Notch_Float_Bits(BandtrapCtrl.u32B1), y1,
                                   Notch_Float_Bits(BandtrapCtrl.u32B2), y2, &y0, &y0_u32)) [[unlikely]] {
        Bandtrap_Recursion_Declined(numerator, y1, y2);
        return;
    }
    Bandtrap_Output(y0, y0_u32);
}

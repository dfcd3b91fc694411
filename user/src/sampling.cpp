// Sampling interrupt (Timer0 unit 2, compare match A): takes the newest ADC results, filters them
// into the measurements of the control state and runs one control step. PA12 is high for the whole
// run, so the run time shows on a scope.
#include "control.h"
#include "control_steps.h"
#include "hc32f334_device.h"
#include "varnix_core.h"

// Mean of two conversions of one input.
static u32 Adc_Pair_Mean(u16 first, u16 second)
{
    return ((u32)first + (u32)second) >> 1;
}

// First-order low pass whose sum holds 2^shift times the output.
static u32 Low_Pass_Sum(u32 sum, u32 input, u32 shift)
{
    return sum - (sum >> shift) + input;
}

static void Line_Voltage_Filters(void)
{
    Vin_L_U16_Sample = (u16)Adc_Pair_Mean(CM_ADC2->DR6, CM_ADC2->DR7);
    Vin_N_U16_Sample = (u16)Adc_Pair_Mean(CM_ADC1->DR2, CM_ADC1->DR3);
    SUM_Vin_L_U16 = Low_Pass_Sum(SUM_Vin_L_U16, Vin_L_U16_Sample, 2U);
    SUM_Vin_N_U16 = Low_Pass_Sum(SUM_Vin_N_U16, Vin_N_U16_Sample, 2U);
    Vin_L_U16 = (u16)(SUM_Vin_L_U16 >> 2);
    Vin_N_U16 = (u16)(SUM_Vin_N_U16 >> 2);
}

static void Bus_Voltage_Mean(void)
{
    VbusU16 = (u16)(((u32)CM_ADC3->DR0 + (u32)CM_ADC3->DR1 + (u32)CM_ADC3->DR2 + (u32)CM_ADC3->DR3) >> 2);
}

// Distance of the phase-A current conversions from mid-scale (zero current). The mean itself is
// kept: its side of mid-scale tells the current's direction.
static void Phase_A_Current(void)
{
    const u32 mean = Adc_Pair_Mean(CM_ADC1->DR0, CM_ADC1->DR1);
    A_curr_mean = (u16)mean;
    A_curr_sample = (u16)((mean > CURR_MID_SCALE) ? (mean - CURR_MID_SCALE) : (CURR_MID_SCALE - mean));
}

static void Bus_Voltage_Scale(void)
{
    Vbus_value = (u16)(((u32)VbusU16 * 864256U) >> 16);  // x 13.1875
}

static void Bus_Voltage_Slow_Average(void)
{
    Sum_VbtFltU32 = Low_Pass_Sum(Sum_VbtFltU32, VbusU16, 9U);
    VbtFlt = (u16)(Sum_VbtFltU32 >> 9);
}

// Runs from RAM on the chip (see varnix_core.h).
VARNIX_RAMFUNC void TMR0_2_Handler(void)
{
    CM_TMR0_2->STFLR &= (u32)~TMR0_STFLR_CMFA;
    CM_GPIO->POSRA = GPIO_PIN_12;
    Line_Voltage_Filters();
    Bus_Voltage_Mean();
    Phase_A_Current();
    Stretch_Boundary();
    Bandtrap_Vbus_Filter();
    Stretch_Boundary();
    Bus_Voltage_Scale();
    Bus_Voltage_Slow_Average();
    Two_phase_pfc_CTRL();
    CM_GPIO->PORRA = GPIO_PIN_12;
}

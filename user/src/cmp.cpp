// Comparator set-up: analog input pin, inputs, output filter, edge, hysteresis, output enables.
#include "cmp.h"

#include "ll_cmp.h"
#include "ll_fcg.h"
#include "ll_gpio.h"
#include "variable.h"

static void Cmp_AnalogPin(u8 u8Port, u16 u16Pin)
{
    stc_gpio_init_t stcGpioInit;

    (void)GPIO_StructInit(&stcGpioInit);
    // Only the attribute departs from the defaults that GPIO_StructInit filled in.
    stcGpioInit.u16PinAttr = PIN_ATTR_ANALOG;
    (void)GPIO_Init(u8Port, u16Pin, &stcGpioInit);
}

// Positive input 1 against a DAC1 output; output polarity straight.
static void Cmp_Start(CM_CMP_TypeDef *CMPx, u16 u16Reference, u16 u16Edge, u16 u16Filter, u16 u16Hyst)
{
    stc_cmp_init_t stcCmpInit;

    (void)CMP_StructInit(&stcCmpInit);
    stcCmpInit.u16PositiveInput = CMP_POSITIVE_INP1;
    stcCmpInit.u16NegativeInput = u16Reference;
    stcCmpInit.u16OutPolarity = CMP_OUT_INVT_OFF;
    stcCmpInit.u16OutDetectEdge = u16Edge;
    stcCmpInit.u16OutFilter = u16Filter;
    stcCmpInit.u16HystVoltage = u16Hyst;
    (void)CMP_NormalModeInit(CMPx, &stcCmpInit);
    // The output is enabled last, once inputs, filter and hysteresis have been configured.
    CMP_CompareOutCmd(CMPx, ENABLE);
}

void initMcu_CMP1(void)
{
    FCG_Fcg3PeriphClockCmd(PWC_FCG3_CMP12, ENABLE);
    Cmp_AnalogPin(GPIO_PORT_A, GPIO_PIN_07);
    GPIO_SetFunc(GPIO_PORT_A, GPIO_PIN_06, GPIO_FUNC_2);
    Cmp_Start(CM_CMP1, CMP_NEGATIVE_INM3, CMP_DETECT_EDGS_NONE, CMP_OUT_FILTER_CLK_DIV16, CMP_HYST_VOLT_30MV);
    CMP_PinVcoutCmd(CM_CMP1, ENABLE);
}

void initMcu_CMP2(void)
{
    // CMP1 and CMP2 share this clock bit; setting it again lets this set-up work without
    // initMcu_CMP1 having run.
    FCG_Fcg3PeriphClockCmd(PWC_FCG3_CMP12, ENABLE);
    Cmp_AnalogPin(GPIO_PORT_B, GPIO_PIN_00);
    Cmp_Start(CM_CMP2, CMP_NEGATIVE_INM3, CMP_DETECT_EDGS_NONE, CMP_OUT_FILTER_CLK_DIV16, CMP_HYST_VOLT_30MV);
    CMP_PinVcoutCmd(CM_CMP2, ENABLE);
}

// Differs from the other two in its negative input, rising-edge detection, slower filter clock and
// 10 mV instead of 30 mV hysteresis, and it makes no CMP_PinVcoutCmd call.
void initMcu_CMP3(void)
{
    FCG_Fcg3PeriphClockCmd(PWC_FCG3_CMP3, ENABLE);
    Cmp_AnalogPin(GPIO_PORT_B, GPIO_PIN_11);
    Cmp_Start(CM_CMP3, CMP_NEGATIVE_INM4, CMP_DETECT_EDGS_RISING, CMP_OUT_FILTER_CLK_DIV32,
              CMP_HYST_VOLT_10MV);
}

// The negative inputs are DAC1 outputs, so compare results mean something only once Dac_Init has
// loaded and enabled that converter.
void Cmp_Init(void)
{
    initMcu_CMP1();
    initMcu_CMP2();
    initMcu_CMP3();
}

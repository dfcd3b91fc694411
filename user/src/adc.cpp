// ADC set-up: sequence A of each unit, started by its hardware event, one result per data register.
#include "adc.h"

#include "ll_adc.h"
#include "ll_fcg.h"
#include "ll_gpio.h"
#include "ll_pwc.h"
#include "variable.h"

#define ADC_SAMPLE_TIME (0x20U)  // ADC clock cycles per channel

// Each unit's set-up calls this before writing its trigger-select register in the AOS block, so no
// set-up depends on another having run first.
static void Adc_AosClockOn(void)
{
    FCG_Fcg0PeriphClockCmd(PWC_FCG0_AOS, ENABLE);
}

// Writes the peripheral clock selection back unchanged under the clock-register unlock.
static void Adc_KeepPeriClock(void)
{
    CM_PWC->FPRC = PWC_UNLOCK_CODE1;
    CM_CMU->PERICKSEL = (u16)CM_CMU->PERICKSEL;
    CM_PWC->FPRC = PWC_WRITE_ENABLE;
}

// Stopped, 12-bit right aligned, single pass of sequence A, trigger event 0 enabled.
static void Adc_Common(CM_ADC_TypeDef *ADCx)
{
    // Conversion is stopped first, so that mode and trigger bits do not change under a running
    // sequence.
    ADCx->STR = 0U;
    ADCx->CR0 = (u16)(ADCx->CR0 & ~(ADC_CR0_ACCSEL | ADC_CR0_DFMT));
    ADCx->CR0 = (u16)(ADCx->CR0 & ~ADC_CR0_MS);
    ADCx->CR1 = (u16)(ADCx->CR1 & ~ADC_CR1_RSCHSEL);
    ADCx->TRGSR = (u16)(ADCx->TRGSR | ADC_HARDTRIG_EVT0);
    ADCx->TRGSR = (u16)(ADCx->TRGSR | ADC_TRGSR_TRGENA);
}

// Bit n of the mask selects channel n: 0x1F0 means channels 4 to 8. The bits are ORed in, so
// earlier sequence A selections stay, while sequence B is emptied.
static void Adc_Channels(CM_ADC_TypeDef *ADCx, u32 u32ChannelsA)
{
    ADCx->CHSELRA |= u32ChannelsA;
    ADCx->CHSELRB = 0U;
}

// The pin registers are write-protected, so the caller must have written the unlock key to PWPR
// before this call.
static void Adc_AnalogPin(VARNIX_REG16 &pcr)
{
    pcr = (u16)(pcr | PIN_ATTR_ANALOG);
}

using AdcReg8 = VARNIX_REG8 CM_ADC_TypeDef::*;

// Indexed by channel number; the table ends at channel 8, the highest last channel Adc_SampleTimes
// can take.
static const AdcReg8 ADC_SSTR[] = {&CM_ADC_TypeDef::SSTR0, &CM_ADC_TypeDef::SSTR1, &CM_ADC_TypeDef::SSTR2,
                                   &CM_ADC_TypeDef::SSTR3, &CM_ADC_TypeDef::SSTR4, &CM_ADC_TypeDef::SSTR5,
                                   &CM_ADC_TypeDef::SSTR6, &CM_ADC_TypeDef::SSTR7, &CM_ADC_TypeDef::SSTR8};

// Sampling time of channels u32First to u32Last, in channel order.
static void Adc_SampleTimes(CM_ADC_TypeDef *ADCx, u32 u32First, u32 u32Last)
{
    for (u32 u32Ch = u32First; u32Ch <= u32Last; u32Ch++) {
        ADCx->*ADC_SSTR[u32Ch] = ADC_SAMPLE_TIME;
    }
}

// Input number of channel u32Ch (4-bit field; four channels per multiplexer register).
static void Adc_ChMux(VARNIX_REG16 &chmuxr, u32 u32Ch, u16 u16Input)
{
    // Channel 6 gives 6 % 4 = 2, which with 4-bit fields is bits 8 to 11. The caller must pass the
    // matching register: CHMUXR0 for channels 0 to 3, CHMUXR1 for 4 to 7, CHMUXR2 for 8.
    const u32 u32Pos = (u32Ch % 4U) * ADC_CHMUXR_CH_WIDTH;
    chmuxr = (u16)((chmuxr & ~(ADC_CHMUXR_CH_MASK << u32Pos)) | ((u16Input & ADC_CHMUXR_CH_MASK) << u32Pos));
}

// One trigger converts five channels from two pins: 0, 1 and 4 read PC1, 2 and 3 read PC4, so
// repeated samples of a pin land in separate data registers.
void InitMcu_Adc1(void)
{
    // Clearing the bit turns the unit's clock on, which must come before its registers are
    // written.
    CM_PWC->FCG3 &= ~PWC_FCG3_ADC1;
    Adc_AosClockOn();
    Adc_KeepPeriClock();
    Adc_Common(CM_ADC1);
    CM_AOS->ADC1_TRGSEL0 = EVT_SRC_HRPWM_1_SCMP_A;
    Adc_Channels(CM_ADC1, 0x1FU);
    CM_GPIO->PWPR = GPIO_REG_UNLOCK_KEY;
    Adc_AnalogPin(CM_GPIO->PCRC1);
    Adc_AnalogPin(CM_GPIO->PCRC4);
    Adc_ChMux(CM_ADC1->CHMUXR0, 0U, ADC1_PIN_PC1);
    Adc_ChMux(CM_ADC1->CHMUXR0, 1U, ADC1_PIN_PC1);
    Adc_ChMux(CM_ADC1->CHMUXR0, 2U, ADC1_PIN_PC4);
    Adc_ChMux(CM_ADC1->CHMUXR0, 3U, ADC1_PIN_PC4);
    Adc_ChMux(CM_ADC1->CHMUXR1, 4U, ADC1_PIN_PC1);
    Adc_SampleTimes(CM_ADC1, 0U, 4U);
    CM_GPIO->PWPR = GPIO_REG_LOCK_KEY;
    CM_ADC1->ICR = 0U;
}

// Channels 4, 5 and 8 read PC2, 6 and 7 read PC5. Unlike the other two units, this one ends with a
// software start.
void InitMcu_Adc2(void)
{
    CM_PWC->FCG3 &= ~PWC_FCG3_ADC2;
    Adc_KeepPeriClock();
    Adc_Common(CM_ADC2);
    Adc_AosClockOn();
    CM_AOS->ADC2_TRGSEL0 = EVT_SRC_HRPWM_2_SCMP_A;
    Adc_Channels(CM_ADC2, 0x1F0U);
    CM_GPIO->PWPR = GPIO_REG_UNLOCK_KEY;
    Adc_AnalogPin(CM_GPIO->PCRC5);
    Adc_AnalogPin(CM_GPIO->PCRC2);
    Adc_ChMux(CM_ADC2->CHMUXR1, 4U, ADC2_PIN_PC2);
    Adc_ChMux(CM_ADC2->CHMUXR1, 5U, ADC2_PIN_PC2);
    Adc_ChMux(CM_ADC2->CHMUXR1, 6U, ADC2_PIN_PC5);
    Adc_ChMux(CM_ADC2->CHMUXR1, 7U, ADC2_PIN_PC5);
    Adc_ChMux(CM_ADC2->CHMUXR2, 8U, ADC2_PIN_PC2);
    Adc_SampleTimes(CM_ADC2, 4U, 8U);
    CM_GPIO->PWPR = GPIO_REG_LOCK_KEY;
    CM_ADC2->ICR = 0U;
    (void)ADC_Start(CM_ADC2);
}

// All four channels read the same pin, giving four results per trigger.
void InitMcu_Adc3(void)
{
    CM_PWC->FCG3 &= ~PWC_FCG3_ADC3;
    Adc_AosClockOn();
    Adc_KeepPeriClock();
    Adc_Common(CM_ADC3);
    CM_AOS->ADC3_TRGSEL0 = EVT_SRC_TMR0_2_CMP_A;
    Adc_Channels(CM_ADC3, 0x0FU);
    CM_GPIO->PWPR = GPIO_REG_UNLOCK_KEY;
    Adc_AnalogPin(CM_GPIO->PCRB1);
    Adc_ChMux(CM_ADC3->CHMUXR0, 0U, ADC3_PIN_PB1);
    Adc_ChMux(CM_ADC3->CHMUXR0, 1U, ADC3_PIN_PB1);
    Adc_ChMux(CM_ADC3->CHMUXR0, 2U, ADC3_PIN_PB1);
    Adc_ChMux(CM_ADC3->CHMUXR0, 3U, ADC3_PIN_PB1);
    Adc_SampleTimes(CM_ADC3, 0U, 3U);
    CM_GPIO->PWPR = GPIO_REG_LOCK_KEY;
    CM_ADC3->ICR = 0U;
}

void Adc_Init(void)
{
    InitMcu_Adc3();
    InitMcu_Adc2();
    InitMcu_Adc1();
}

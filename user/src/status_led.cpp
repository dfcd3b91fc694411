// Status LED on PC11: steadily high when the converter is free to run, a slow blink (1001 passes)
// on an input-voltage fault, a fast blink (501 passes) after a latched protection event.
#include "supervision.h"

#define LED_SLOW_UP (1000U)
#define LED_SLOW_LOW (500U)
#define LED_FAST_UP (500U)
#define LED_FAST_LOW (250U)

static void Led_Blink(void)
{
    LED_Fre = (u16)(LED_Fre + 1U);
    if (LED_Fre > Led_up1_cnt) {
        LED_Fre = 0U;
        Led_On();
    } else if (LED_Fre > Led_low1_cnt) {
        Led_Off();
    }
}

void Led_Status(void)
{
    const u8 vbus_over = Pass_Vbus_over;
    const u8 port_over = Ibus_over_port_flag;
    if ((Pass_ui_state & UI_FAULT_BITS) != 0U) {
        Led_up1_cnt = LED_SLOW_UP;
        Led_low1_cnt = LED_SLOW_LOW;
    } else if ((vbus_over != 1U) && (port_over != 1U)) {
        Led_On();
        return;
    }
    if ((vbus_over != 0U) || (port_over != 0U)) {
        Led_up1_cnt = LED_FAST_UP;
        Led_low1_cnt = LED_FAST_LOW;
    }
    Led_Blink();
}

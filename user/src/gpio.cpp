// Pin set-up: every output is configured before any level is driven; spare inputs pulled down.
#include "gpio.h"

#include "ll_gpio.h"
#include "variable.h"

// Configures high-drive outputs that start low and inputs with pull-downs, each helper starting
// from the library defaults and changing only the fields it needs. Gpio_Init calls them pin by pin
// and writes explicit levels in between, which leaves PA11 as the one output driven high.
static void Gpio_Output(u8 u8Port, u16 u16Pin)
{
    stc_gpio_init_t stcGpioInit;

    (void)GPIO_StructInit(&stcGpioInit);
    stcGpioInit.u16PinState = PIN_STAT_RST;
    stcGpioInit.u16PinDir = PIN_DIR_OUT;
    stcGpioInit.u16PinDrv = PIN_HIGH_DRV;
    (void)GPIO_Init(u8Port, u16Pin, &stcGpioInit);
}

static void Gpio_InputPullDown(u8 u8Port, u16 u16Pin)
{
    stc_gpio_init_t stcGpioInit;

    (void)GPIO_StructInit(&stcGpioInit);
    // The pull-down makes an unconnected input read a steady low instead of floating.
    stcGpioInit.u16PinDir = PIN_DIR_IN;
    stcGpioInit.u16PullDown = PIN_PD_ON;
    (void)GPIO_Init(u8Port, u16Pin, &stcGpioInit);
}

void Gpio_Init(void)
{
    Gpio_Output(GPIO_PORT_C, GPIO_PIN_09);
    Gpio_Output(GPIO_PORT_C, GPIO_PIN_07);
    Gpio_Output(GPIO_PORT_C, GPIO_PIN_11);
    GPIO_ResetPins(GPIO_PORT_C, GPIO_PIN_09);

    Gpio_Output(GPIO_PORT_A, GPIO_PIN_02);
    GPIO_ResetPins(GPIO_PORT_A, GPIO_PIN_02);

    Gpio_Output(GPIO_PORT_C, GPIO_PIN_11);
    Gpio_Output(GPIO_PORT_A, GPIO_PIN_12);
    Gpio_Output(GPIO_PORT_A, GPIO_PIN_11);

    // In these set and reset registers only one bits act, so plain assignment leaves the port's
    // other pins unchanged.
    CM_GPIO->PORRC = GPIO_PIN_11;
    CM_GPIO->PORRA = GPIO_PIN_12;
    CM_GPIO->POSRA = GPIO_PIN_11;

    Gpio_Output(GPIO_PORT_D, GPIO_PIN_00);
    Gpio_Output(GPIO_PORT_A, GPIO_PIN_05);

    Gpio_InputPullDown(GPIO_PORT_A, GPIO_PIN_15);
    Gpio_InputPullDown(GPIO_PORT_B, GPIO_PIN_07);
    Gpio_InputPullDown(GPIO_PORT_B, GPIO_PIN_06);
    Gpio_InputPullDown(GPIO_PORT_B, GPIO_PIN_05);
    Gpio_InputPullDown(GPIO_PORT_B, GPIO_PIN_04);
}

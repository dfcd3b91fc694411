// General-purpose pins: relay PA2, zero-crossing indicator PA5, timing pin PA12, status LED PC11,
// spare outputs and inputs.
#ifndef VARNIX_GPIO_H
#define VARNIX_GPIO_H

void Gpio_Init(void);

#endif

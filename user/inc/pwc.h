// Supply monitor: low-voltage detector 1 braking the PWM through the emergency-brake unit.
#ifndef VARNIX_PWC_H
#define VARNIX_PWC_H

void Pwc_Init(void);

#endif

// ADC units 1 to 3: phase currents and line voltages at the PWM sampling points, bus voltage at
// the sampling timer.
#ifndef VARNIX_ADC_H
#define VARNIX_ADC_H

void Adc_Init(void);  // InitMcu_Adc3, InitMcu_Adc2, InitMcu_Adc1
void InitMcu_Adc1(void);
void InitMcu_Adc2(void);
void InitMcu_Adc3(void);

#endif

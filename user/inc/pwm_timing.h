// Timing of the PWM units in HRPWM counts (the unit of every period, compare and phase value).
#ifndef VARNIX_PWM_TIMING_H
#define VARNIX_PWM_TIMING_H

// Fast legs (HRPWM1 phase A, HRPWM2 phase B)
#define PWM_PERIOD (96154U)               // switching period, 80 kHz
#define PWM_DEAD_TIME (3077U)             // dead time; also the main switch's fixed turn-on count
#define PWM_PHASE_SHIFT (48077U)          // phase B behind phase A: half a period
#define PWM_PERIOD_U2 (105769U)           // HRPWM2 period, 1.1 x PWM_PERIOD: always ended by the phase event
#define PWM_NO_CLEAR (97216U)             // HRPWM1 counter-clear compare beyond the period: never matches
#define PWM_ZC_PERIOD (25600U)            // shortened period near the line zero crossing
#define PWM_ZC_PHASE_SHIFT (12800U)       // phase B delay with the shortened period
#define PWM_DUTY_MAX (93077U)             // PWM_PERIOD - PWM_DEAD_TIME: longest main-switch pulse
#define PWM_DUTY_MIN_PULSE (3100U)        // shortest main-switch compare that is written as a pulse
#define PWM_ZC_DUTY_MAX (15384U)          // main-switch compare cap with the shortened period
#define PWM_SR_FULL (PWM_PERIOD)          // synchronous switch conducts to the period end
#define PWM_STOP_SR (2U * PWM_DEAD_TIME)  // synchronous turn-off with the main switch stopped
#define PWM_ZC_SAMPLE (6153U)             // fixed sampling instant just after the zero crossing
#define PWM_EEF_OFFSET (0x401203U)        // event-filter offset 4611 counts, direction up

// Slow leg (HRPWM5)
#define SLOW_LEG_PERIOD (461538U)
#define SLOW_LEG_OFF (3840U)   // reset compare equal to the set compare: switch held off
#define SLOW_LEG_ON (462562U)  // reset compare beyond the period: switch held on

// Units outside the control path
#define HRPWM3_PERIOD (38461U)
#define HRPWM4_PERIOD (15384U)
#define HRPWM6_PERIOD (4096U)

#endif

// One pass of the millisecond loop. The order carries meaning: the bus-reference target uses the
// input level of the previous pass, the amplitude uses SingleFlag as the sequencer left it, and the
// fault reaction runs after the sequencer and overrides whatever it did in a fault pass.
#include "supervision.h"

VARNIX_STATE u8 Pass_OK_Flag = 0;
VARNIX_STATE u8 Pass_ui_state = 0;
VARNIX_STATE u8 Pass_Vbus_over = 0;

void Supervisory_Pass(void)
{
    RunState_Step();
    Vbus_Target_Update();
    Vbus_Ref_Track();
    Vbus_Ref_Ramp();
    Rely_Drive();
    Ic_Ref_Amplitude();
    Vin_Level_Gain();
    Vin_Window_Check();
    Fault_Reaction();
    Led_Status();
}

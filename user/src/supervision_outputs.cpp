// Pins and brake bits the supervisory pass drives: input relay PA2, status LED PC11 (one pin per
// write through the port set/reset registers) and the software brake of an emergency-brake group.
#include "supervision.h"

void Rely_On(void)
{
    CM_GPIO->POSRA = GPIO_PIN_02;
}

void Rely_Off(void)
{
    CM_GPIO->PORRA = GPIO_PIN_02;
}

void Led_On(void)
{
    CM_GPIO->POSRC = GPIO_PIN_11;
}

void Led_Off(void)
{
    CM_GPIO->PORRC = GPIO_PIN_11;
}

void Emb_Soft_Brake(CM_EMB_TypeDef *emb)
{
    emb->SOE = (u32)(emb->SOE | EMB_SOE_SOE);
}

void Emb_Soft_Release(CM_EMB_TypeDef *emb)
{
    emb->SOE = (u32)(emb->SOE & ~EMB_SOE_SOE);
}

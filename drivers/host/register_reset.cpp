// Brings every register block of the host build back to its reset state, as a chip reset does:
// each block is constructed anew (all cells 0, no handlers).
#include <cstring>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "hc32f334_device.h"
#include "host_platform.h"

namespace varnix::host {
namespace {

// Ends the lifetime of the old cells, and with it the handlers they hold, before new ones are
// built in the same storage. The address does not change, so the CM_ pointers stay usable.
template <class Block>
void reset(Block *block)
{
    std::destroy_at(block);
    std::construct_at(block);
}

// Every cell holds its value as a 32-bit word first, whatever the register's width, so a block is
// an array of equally sized cells.
using Cell = hw::RegCell<std::uint32_t>;
// The copying below steps by sizeof(Cell) and treats the start of each step as the value. That
// holds only if 8-, 16- and 32-bit cells have one size, and if the first member sits at offset 0,
// which standard layout guarantees.
static_assert(std::is_standard_layout_v<Cell> && std::is_standard_layout_v<hw::RegCell<std::uint8_t>> &&
              sizeof(Cell) == sizeof(hw::RegCell<std::uint8_t>) &&
              sizeof(Cell) == sizeof(hw::RegCell<std::uint16_t>));

// The order of these calls is the layout of the register image: register_values appends in it and
// load_register_values reads back in it. Swapping two lines changes the meaning of stored images
// without changing their length, so the length check would not notice. Each pointer keeps its own
// block type, so fn must be generic.
template <class Fn>
void for_each_block(Fn fn)
{
    fn(CM_ADC1);
    fn(CM_ADC2);
    fn(CM_ADC3);
    fn(CM_TMR0_1);
    fn(CM_TMR0_2);
    fn(CM_GPIO);
    fn(CM_HRPWM1);
    fn(CM_HRPWM2);
    fn(CM_HRPWM3);
    fn(CM_HRPWM4);
    fn(CM_HRPWM5);
    fn(CM_HRPWM6);
    fn(CM_HRPWM_COMMON);
    fn(CM_EMB0);
    fn(CM_EMB1);
    fn(CM_EMB2);
    fn(CM_EMB3);
    fn(CM_DAC1);
    fn(CM_PWC);
    fn(CM_CMU);
    fn(CM_EFM);
    fn(CM_SRAMC);
    fn(CM_AOS);
    fn(CM_CMP1);
    fn(CM_CMP2);
    fn(CM_CMP3);
    fn(CM_PERIC);
    fn(CM_INTC);
    fn(CM_NVIC);
    fn(CM_SCB);
    fn(CM_FPU);
    fn(CM_DWT);
    fn(CM_COREDEBUG);
}

// A block whose size is not a whole number of cells fails to compile here. With 16-byte cells, for
// example, a 160-byte block counts 10.
template <class Block>
constexpr std::size_t cell_count()
{
    static_assert(sizeof(Block) % sizeof(Cell) == 0);
    return sizeof(Block) / sizeof(Cell);
}

}  // namespace

// Names the same blocks as for_each_block, so a block added to one list belongs in the other as
// well.
void reset_registers()
{
    reset(CM_ADC1);
    reset(CM_ADC2);
    reset(CM_ADC3);
    reset(CM_TMR0_1);
    reset(CM_TMR0_2);
    reset(CM_GPIO);
    reset(CM_HRPWM1);
    reset(CM_HRPWM2);
    reset(CM_HRPWM3);
    reset(CM_HRPWM4);
    reset(CM_HRPWM5);
    reset(CM_HRPWM6);
    reset(CM_HRPWM_COMMON);
    reset(CM_EMB0);
    reset(CM_EMB1);
    reset(CM_EMB2);
    reset(CM_EMB3);
    reset(CM_DAC1);
    reset(CM_PWC);
    reset(CM_CMU);
    reset(CM_EFM);
    reset(CM_SRAMC);
    reset(CM_AOS);
    reset(CM_CMP1);
    reset(CM_CMP2);
    reset(CM_CMP3);
    reset(CM_PERIC);
    reset(CM_INTC);
    reset(CM_NVIC);
    reset(CM_SCB);
    reset(CM_FPU);
    reset(CM_DWT);
    reset(CM_COREDEBUG);
}

// Copies raw bytes instead of reading through the cells, so taking the image runs no handler.
std::vector<std::uint32_t> register_values()
{
    std::vector<std::uint32_t> out;
    for_each_block([&]<class Block>(Block *block) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(block);
        for (std::size_t i = 0; i < cell_count<Block>(); ++i) {
            std::uint32_t v = 0;
            std::memcpy(&v, bytes + i * sizeof(Cell), sizeof v);  // the cell's stored word comes first
            out.push_back(v);
        }
    });
    return out;
}

void load_register_values(const std::vector<std::uint32_t> &values)
{
    // The total is counted before anything is written, so an image of the wrong length throws and
    // leaves the registers as they were.
    std::size_t total = 0;
    for_each_block([&]<class Block>(Block *) { total += cell_count<Block>(); });
    if (values.size() != total) throw std::length_error("register image of another register map");
    // k runs on across the blocks. Just the leading word of a cell is replaced, so its handlers
    // stay attached and are not run.
    std::size_t k = 0;
    for_each_block([&]<class Block>(Block *block) {
        auto *bytes = reinterpret_cast<unsigned char *>(block);
        for (std::size_t i = 0; i < cell_count<Block>(); ++i)
            std::memcpy(bytes + i * sizeof(Cell), &values[k++], sizeof(std::uint32_t));
    });
}

}  // namespace varnix::host
